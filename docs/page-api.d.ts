// Made by tools/page_api.cpp from docs/page-api.template.d.ts and the command table; do not edit.
/**
 * TypeScript declarations of the Zelvo web-design shell's page API, made from the program's
 * command table. The reference with every text and limit is page-api.md.
 */

/** Any value that JSON can carry. */
type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };

/** What the shell answers to a page's call; a rejection carries the error text. */
interface ZelvoIpc {
  /** Whether native speech is there: spd-say is found on PATH. */
  invoke(cmd: 'tts_available', args?: object): Promise<boolean>;
  /** Stops what is being spoken and speaks the text through spd-say; a text of white space only is not spoken. */
  invoke(cmd: 'tts_speak', args: { text: string; lang?: string | null; rate?: number | null; }): Promise<null>;
  /** Stops what is being spoken (spd-say -C); does nothing when spd-say is not found. */
  invoke(cmd: 'tts_stop', args?: object): Promise<null>;
  /** Starts a new update: creates (or empties) the installer file in $TMPDIR/zelvo-update/. */
  invoke(cmd: 'zelvo_update_begin', args: { filename: string; total?: number | null; }): Promise<string>;
  /** Appends the next piece to the installer file and emits zelvo://update-progress. */
  invoke(cmd: 'zelvo_update_chunk', args: { data: string; }): Promise<number>;
  /** Checks the installer file, starts it (a .deb through xdg-open, waited for up to 5 s) and ends the shell 0.9 s later. */
  invoke(cmd: 'zelvo_update_install', args?: object): Promise<string>;
  /** The program's name. */
  invoke(cmd: 'app.name', args?: object): Promise<string>;
  /** The program's version. */
  invoke(cmd: 'app.version', args?: object): Promise<string>;
  /** The program's identifier. */
  invoke(cmd: 'app.identifier', args?: object): Promise<string>;
  /** The version of the window shell. */
  invoke(cmd: 'app.shell_version', args?: object): Promise<string>;
  /** What the program was packaged as: AppImage or deb. */
  invoke(cmd: 'app.package_kind', args?: object): Promise<string>;
  /** Registers listener `id` of the calling document for an event; a new document starts with none. */
  invoke(cmd: 'event.listen', args: { event: string; id: number; }): Promise<null>;
  /** Removes listener `id` of the calling document. */
  invoke(cmd: 'event.unlisten', args: { event: string; id: number; }): Promise<null>;
  /** Delivers an event with its payload to the native listeners and to the listeners of the document each window shows. */
  invoke(cmd: 'event.emit', args: { event: string; payload?: JsonValue; }): Promise<null>;
  /** The window's title. */
  invoke(cmd: 'window.title', args?: object): Promise<string>;
  /** Whether the window is maximized. */
  invoke(cmd: 'window.is_maximized', args?: object): Promise<boolean>;
  /** The size of the window's content, in pixels. */
  invoke(cmd: 'window.inner_size', args?: object): Promise<{ width: number; height: number }>;
  /** Maximizes the window, or restores it when it is maximized. */
  invoke(cmd: 'window.toggle_maximize', args?: object): Promise<null>;
}

/** The payloads of the events that the program itself emits. */
interface ZelvoEventPayloads {
  'zelvo://update-progress': { received: number; total: number; percent: number; };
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
  /** Cut to 400 UTF-16 code units and trimmed; an empty text is dropped. */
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
