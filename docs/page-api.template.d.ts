// The hand-written part of docs/page-api.d.ts; this first paragraph is left out of it. A line
// "// table: NAME" becomes declarations made from the command table (tools/page_api.cpp).
// Edit this file, then run: cmake --build build --target page-api-docs

/**
 * TypeScript declarations of the Zelvo web-design shell's page API, made from the program's
 * command table. The reference with every text and limit is page-api.md.
 *
 * As a module (the npm package {{npm_package}}):
 *
 *     import type { ZelvoShell, Commands } from '{{npm_package}}';
 *
 * Importing it also declares, on `window`, the shell's page API and the desktop bridge's two
 * flags; nothing else enters the global scope. To have only those three globals, without an
 * import, use the global form: `"types": ["{{npm_package}}/global"]` in tsconfig.json, or
 * `/// <reference types="{{npm_package}}/global" />`.
 */

/** Any value that JSON can carry. */
export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };

/** What the program may be packaged as: the answer of `app.package_kind`. */
export type PackageKind = {{package_kinds}};

/**
 * Texts that any call can be rejected with, whatever its name. A name that no grant names (a
 * misspelt one among them) is refused as not allowed: the caller is judged before the name.
 */
export type CallError =
{{call_errors}};

/** Texts of the window shell itself, for faults of the transport or of the shell. */
export type ShellError =
  | 'bad call address'
  | "cannot read the call's payload"
  | 'internal error'
  | `internal error: ${string}`
  | `window ${string} is gone`
  | 'the application has ended';

/**
 * Every command and service the page may call: `args` is what `invoke` takes (`undefined`: it
 * takes none), `result` what its promise resolves with, `error` every text it can be rejected
 * with. In the texts, `${string}` stands for what the call fills in; where a text comes from the
 * JSON decoder (a value named in a type error, the parser's account) the page sees the program's
 * own words, which a mock of the shell may give differently.
 */
export interface Commands {
// table: commands
}

export type CommandName = keyof Commands;
/** The rejection texts of command `K`, with those of the window shell. */
export type CommandError<K extends CommandName> = Commands[K]['error'] | ShellError;
/** What `invoke(cmd, ...)` takes after the name: nothing, an optional object or an object. */
export type InvokeArgs<K extends CommandName> = [Commands[K]['args']] extends [undefined]
  ? []
  : {} extends Commands[K]['args']
    ? [args?: Commands[K]['args']]
    : [args: Commands[K]['args']];

/**
 * What the shell answers to a page's call. The promise resolves with the result and rejects
 * with one of the command's error texts, a string. Only a call that cannot travel rejects with
 * something else: a `TypeError` when the engine drops the request (a plain link's download stops
 * the page's requests in flight), or the script error's text for arguments that JSON cannot
 * carry (a cycle, a BigInt).
 */
export interface ZelvoIpc {
  invoke<K extends CommandName>(cmd: K, ...args: InvokeArgs<K>): Promise<Commands[K]['result']>;
}

/** The payloads of the events that the program emits, by event name. */
export interface Events {
// table: events
}

export type EventName = keyof Events;

/** What a listener is called with. */
export interface ZelvoEvent<E extends EventName = EventName> {
  event: E;
  /** The listener's number. */
  id: number;
  payload: Events[E];
}

export interface ZelvoEvents {
  /** Resolves to a function that removes the listener. */
  listen<E extends EventName>(event: E, handler: (event: ZelvoEvent<E>) => void): Promise<() => Promise<null>>;
  unlisten(event: EventName, id: number): Promise<null>;
  emit<E extends EventName>(event: E, payload: Events[E]): Promise<null>;
}

/** `window.__ZELVO_SHELL__`: the shell's page API, frozen. */
export interface ZelvoShell {
  readonly ipc: ZelvoIpc;
  readonly event: ZelvoEvents;
}

/** The desktop bridge's window messages: post them to your own window. */
export interface ZelvoTtsPing {
  type: 'zelvo.tts.ping';
}
/** The answer to a ping, only when native speech is there. */
export interface ZelvoTtsPong {
  type: 'zelvo.tts.pong';
}
export interface ZelvoTtsSpeak {
  type: 'zelvo.tts.speak';
  /** Cut to {{max_speech_chars}} UTF-16 code units and trimmed; an empty text is dropped. */
  text: string;
  /** A language tag; fa-IR when not a string. */
  lang?: string;
  /** 1 is normal; a value that is not above 0 and at most 2 counts as 1. */
  rate?: number;
}
export interface ZelvoTtsStop {
  type: 'zelvo.tts.stop';
}
/** A message that the page posts to the bridge. */
export type ZelvoTtsRequest = ZelvoTtsPing | ZelvoTtsSpeak | ZelvoTtsStop;
/** A message that the bridge posts to the page. */
export type ZelvoTtsAnswer = ZelvoTtsPong;
export type ZelvoTtsMessage = ZelvoTtsRequest | ZelvoTtsAnswer;

/** What the shell puts on `window` of every top-level document in the panel window. */
export interface ZelvoWindow {
  /** The shell's page API. */
  readonly __ZELVO_SHELL__?: ZelvoShell;
  /** true inside the desktop shell, set by the desktop bridge. */
  readonly __ZELVO_DESKTOP__?: boolean;
  /** true once the desktop bridge has been installed in the document. */
  readonly __ZELVO_DESKTOP_BRIDGE_INSTALLED__?: boolean;
}

declare global {
  interface Window extends ZelvoWindow {}
}
