// The hand-written part of docs/page-api.d.ts; this first paragraph is left out of it. A line
// "// table: NAME" becomes declarations made from the command table (tools/page_api.cpp).
// Edit this file, then run: cmake --build build --target page-api-docs

/**
 * TypeScript declarations of the Zelvo web-design shell's page API, made from the program's
 * command table. The reference with every text and limit is page-api.md.
 */

/** Any value that JSON can carry. */
type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };

/** What the shell answers to a page's call; a rejection carries the error text. */
interface ZelvoIpc {
// table: invoke
}

/** The payloads of the events that the program itself emits. */
interface ZelvoEventPayloads {
// table: events
}

/** What a listener is called with. */
interface ZelvoEvent<P> {
  event: string;
  /** The listener's number. */
  id: number;
  payload: P;
}

interface ZelvoEvents {
  /** Resolves to a function that removes the listener. */
  listen<E extends keyof ZelvoEventPayloads>(
    event: E,
    handler: (event: ZelvoEvent<ZelvoEventPayloads[E]>) => void,
  ): Promise<() => Promise<null>>;
  listen(event: string, handler: (event: ZelvoEvent<JsonValue>) => void): Promise<() => Promise<null>>;
  unlisten(event: string, id: number): Promise<null>;
  emit(event: string, payload?: JsonValue): Promise<null>;
}

interface ZelvoShell {
  readonly ipc: ZelvoIpc;
  readonly event: ZelvoEvents;
}

/** The desktop bridge's window messages: post them to your own window. */
interface ZelvoTtsPing {
  type: 'zelvo.tts.ping';
}
/** The answer to a ping, only when native speech is there. */
interface ZelvoTtsPong {
  type: 'zelvo.tts.pong';
}
interface ZelvoTtsSpeak {
  type: 'zelvo.tts.speak';
  /** Cut to {{max_speech_chars}} UTF-16 code units and trimmed; an empty text is dropped. */
  text: string;
  /** A language tag; fa-IR when not a string. */
  lang?: string;
  /** 1 is normal; a value that is not above 0 and at most 2 counts as 1. */
  rate?: number;
}
interface ZelvoTtsStop {
  type: 'zelvo.tts.stop';
}
/** A message that the page posts to the bridge. */
type ZelvoTtsRequest = ZelvoTtsPing | ZelvoTtsSpeak | ZelvoTtsStop;
/** A message that the bridge posts to the page. */
type ZelvoTtsAnswer = ZelvoTtsPong;
type ZelvoTtsMessage = ZelvoTtsRequest | ZelvoTtsAnswer;

interface Window {
  /** The shell's page API; present in every top-level document of the panel window. */
  readonly __ZELVO_SHELL__?: ZelvoShell;
  /** true inside the desktop shell. */
  readonly __ZELVO_DESKTOP__?: boolean;
}
