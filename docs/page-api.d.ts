// Made by tools/page_api.cpp from docs/page-api.template.d.ts and the command table; do not edit.
/**
 * TypeScript declarations of the Zelvo web-design shell's page API, made from the program's
 * command table. The reference with every text and limit is page-api.md.
 *
 * As a module (the npm package @zelvo/webdesign-shell):
 *
 *     import type { ZelvoShell, Commands } from '@zelvo/webdesign-shell';
 *
 * Importing it also declares, on `window`, the shell's page API and the desktop bridge's two
 * flags; nothing else enters the global scope. To have only those three globals, without an
 * import, use the global form: `"types": ["@zelvo/webdesign-shell/global"]` in tsconfig.json, or
 * `/// <reference types="@zelvo/webdesign-shell/global" />`.
 */

/** Any value that JSON can carry. */
export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };

/** What the program may be packaged as: the answer of `app.package_kind`. */
export type PackageKind = 'AppImage' | 'deb';

/**
 * Texts that any call can be rejected with, whatever its name. A name that no grant names (a
 * misspelt one among them) is refused as not allowed: the caller is judged before the name.
 */
export type CallError =
  | `Command ${string} not allowed by ACL`
  | `payload too large: ${string} bytes, the limit is 67108864`
  | `Command ${string} not found`;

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
  /** Whether native speech is there: spd-say is found on PATH. */
  'tts_available': {
    args: undefined;
    result: boolean;
    error:
      | 'Command tts_available not allowed by ACL'
      | `payload too large: ${string} bytes, the limit is 67108864`;
  };
  /** Stops what is being spoken and speaks the text through spd-say; a text of white space only is not spoken. */
  'tts_speak': {
    args: { text: string; lang?: string | null; rate?: number | null; };
    result: null;
    error:
      | 'Command tts_speak not allowed by ACL'
      | `payload too large: ${string} bytes, the limit is 67108864`
      | 'invalid args `text` for command `tts_speak`: command tts_speak expected a value for key text but the IPC call used a bytes payload'
      | `invalid args \`text\` for command \`tts_speak\`: ${string}`
      | 'invalid args `text` for command `tts_speak`: command tts_speak missing required key text'
      | `invalid args \`text\` for command \`tts_speak\`: invalid type: ${string}, expected a string`
      | 'invalid args `lang` for command `tts_speak`: command tts_speak expected a value for key lang but the IPC call used a bytes payload'
      | `invalid args \`lang\` for command \`tts_speak\`: ${string}`
      | `invalid args \`lang\` for command \`tts_speak\`: invalid type: ${string}, expected a string`
      | 'invalid args `rate` for command `tts_speak`: command tts_speak expected a value for key rate but the IPC call used a bytes payload'
      | `invalid args \`rate\` for command \`tts_speak\`: ${string}`
      | `invalid args \`rate\` for command \`tts_speak\`: invalid type: ${string}, expected a number`
      | 'no tts backend'
      | 'nul byte found in provided data'
      | `${string} (os error ${string})`;
  };
  /** Stops what is being spoken (spd-say -C); does nothing when spd-say is not found. */
  'tts_stop': {
    args: undefined;
    result: null;
    error:
      | 'Command tts_stop not allowed by ACL'
      | `payload too large: ${string} bytes, the limit is 67108864`;
  };
  /** Starts a new update: creates (or empties) the installer file in $TMPDIR/zelvo-update/. */
  'zelvo_update_begin': {
    args: { filename: string; total?: number | null; };
    result: string;
    error:
      | 'Command zelvo_update_begin not allowed by ACL'
      | `payload too large: ${string} bytes, the limit is 67108864`
      | 'state not managed for type UpdateSlot'
      | 'invalid args `filename` for command `zelvo_update_begin`: command zelvo_update_begin expected a value for key filename but the IPC call used a bytes payload'
      | `invalid args \`filename\` for command \`zelvo_update_begin\`: ${string}`
      | 'invalid args `filename` for command `zelvo_update_begin`: command zelvo_update_begin missing required key filename'
      | `invalid args \`filename\` for command \`zelvo_update_begin\`: invalid type: ${string}, expected a string`
      | 'invalid args `total` for command `zelvo_update_begin`: command zelvo_update_begin expected a value for key total but the IPC call used a bytes payload'
      | `invalid args \`total\` for command \`zelvo_update_begin\`: ${string}`
      | `invalid args \`total\` for command \`zelvo_update_begin\`: invalid value: ${string}, expected a non-negative integer`
      | `invalid args \`total\` for command \`zelvo_update_begin\`: invalid type: ${string}, expected a non-negative integer`
      | 'bad installer name'
      | 'unsupported installer kind'
      | `update folder is not safe: ${string} is a symbolic link`
      | `update folder is not safe: ${string} is not a directory`
      | `update folder is not safe: ${string} belongs to another user`
      | `update folder is not safe: ${string} is writable by group or others`
      | `installer file is not safe: ${string} is a symbolic link`
      | `installer file is not safe: ${string} is not a regular file`
      | `installer file is not safe: ${string} has more than one link`
      | `${string} (os error ${string})`
      | 'state poisoned';
  };
  /** Appends the next piece to the installer file and emits zelvo://update-progress. */
  'zelvo_update_chunk': {
    args: { data: string; };
    result: number;
    error:
      | 'Command zelvo_update_chunk not allowed by ACL'
      | `payload too large: ${string} bytes, the limit is 67108864`
      | 'state not managed for type AppHandle'
      | 'state not managed for type UpdateSlot'
      | 'invalid args `data` for command `zelvo_update_chunk`: command zelvo_update_chunk expected a value for key data but the IPC call used a bytes payload'
      | `invalid args \`data\` for command \`zelvo_update_chunk\`: ${string}`
      | 'invalid args `data` for command `zelvo_update_chunk`: command zelvo_update_chunk missing required key data'
      | `invalid args \`data\` for command \`zelvo_update_chunk\`: invalid type: ${string}, expected a string`
      | 'bad base64'
      | 'no download in progress'
      | `update folder is not safe: ${string} is a symbolic link`
      | `update folder is not safe: ${string} is not a directory`
      | `update folder is not safe: ${string} belongs to another user`
      | `update folder is not safe: ${string} is writable by group or others`
      | `installer file is not safe: ${string} is a symbolic link`
      | `installer file is not safe: ${string} is not a regular file`
      | `installer file is not safe: ${string} has more than one link`
      | `${string} (os error ${string})`
      | 'state poisoned';
  };
  /** Checks the installer file, starts it (a .deb through xdg-open, waited for up to 5 s) and ends the shell 0.9 s later. */
  'zelvo_update_install': {
    args: undefined;
    result: string;
    error:
      | 'Command zelvo_update_install not allowed by ACL'
      | `payload too large: ${string} bytes, the limit is 67108864`
      | 'state not managed for type AppHandle'
      | 'state not managed for type UpdateSlot'
      | 'no download in progress'
      | 'incomplete download'
      | 'size mismatch'
      | `update folder is not safe: ${string} is a symbolic link`
      | `update folder is not safe: ${string} is not a directory`
      | `update folder is not safe: ${string} belongs to another user`
      | `update folder is not safe: ${string} is writable by group or others`
      | `installer file is not safe: ${string} is a symbolic link`
      | `installer file is not safe: ${string} is not a regular file`
      | `installer file is not safe: ${string} has more than one link`
      | `${string} (os error ${string})`
      | `${string} (os error ${string}): ${string} is on a file system mounted noexec`
      | `cannot open the installer: xdg-open exited with ${string}`
      | `cannot open the installer: xdg-open was killed by signal ${string}`
      | 'update is not signed'
      | `update signature is malformed: ${string}`
      | 'update is signed by an unknown key'
      | 'update signature does not match the file'
      | `update is for another program: ${string}`
      | `update is not newer than 1.0.0: ${string}`
      | 'state poisoned';
  };
  /** The program's name. */
  'app.name': {
    args: undefined;
    result: string;
    error:
      | 'Command app.name not allowed by ACL'
      | `payload too large: ${string} bytes, the limit is 67108864`
      | 'state not managed for type AppIdentity';
  };
  /** The program's version. */
  'app.version': {
    args: undefined;
    result: string;
    error:
      | 'Command app.version not allowed by ACL'
      | `payload too large: ${string} bytes, the limit is 67108864`
      | 'state not managed for type AppIdentity';
  };
  /** The program's identifier. */
  'app.identifier': {
    args: undefined;
    result: string;
    error:
      | 'Command app.identifier not allowed by ACL'
      | `payload too large: ${string} bytes, the limit is 67108864`
      | 'state not managed for type AppIdentity';
  };
  /** The version of the window shell. */
  'app.shell_version': {
    args: undefined;
    result: string;
    error:
      | 'Command app.shell_version not allowed by ACL'
      | `payload too large: ${string} bytes, the limit is 67108864`
      | 'state not managed for type AppIdentity';
  };
  /** What the program was packaged as: AppImage or deb. */
  'app.package_kind': {
    args: undefined;
    result: PackageKind;
    error:
      | 'Command app.package_kind not allowed by ACL'
      | `payload too large: ${string} bytes, the limit is 67108864`
      | 'state not managed for type AppIdentity';
  };
  /** Registers listener `id` of the calling document for an event; a new document starts with none. */
  'event.listen': {
    args: { event: string; id: number; };
    result: null;
    error:
      | 'Command event.listen not allowed by ACL'
      | `payload too large: ${string} bytes, the limit is 67108864`
      | 'invalid args `event` for command `event.listen`: command event.listen expected a value for key event but the IPC call used a bytes payload'
      | `invalid args \`event\` for command \`event.listen\`: ${string}`
      | 'invalid args `event` for command `event.listen`: command event.listen missing required key event'
      | `invalid args \`event\` for command \`event.listen\`: invalid type: ${string}, expected a string`
      | 'invalid args `id` for command `event.listen`: command event.listen expected a value for key id but the IPC call used a bytes payload'
      | `invalid args \`id\` for command \`event.listen\`: ${string}`
      | 'invalid args `id` for command `event.listen`: command event.listen missing required key id'
      | `invalid args \`id\` for command \`event.listen\`: invalid value: ${string}, expected an integer of 64 bits`
      | `invalid args \`id\` for command \`event.listen\`: invalid type: ${string}, expected an integer`
      | 'state not managed for type WindowServices';
  };
  /** Removes listener `id` of the calling document. */
  'event.unlisten': {
    args: { event: string; id: number; };
    result: null;
    error:
      | 'Command event.unlisten not allowed by ACL'
      | `payload too large: ${string} bytes, the limit is 67108864`
      | 'invalid args `event` for command `event.unlisten`: command event.unlisten expected a value for key event but the IPC call used a bytes payload'
      | `invalid args \`event\` for command \`event.unlisten\`: ${string}`
      | 'invalid args `event` for command `event.unlisten`: command event.unlisten missing required key event'
      | `invalid args \`event\` for command \`event.unlisten\`: invalid type: ${string}, expected a string`
      | 'invalid args `id` for command `event.unlisten`: command event.unlisten expected a value for key id but the IPC call used a bytes payload'
      | `invalid args \`id\` for command \`event.unlisten\`: ${string}`
      | 'invalid args `id` for command `event.unlisten`: command event.unlisten missing required key id'
      | `invalid args \`id\` for command \`event.unlisten\`: invalid value: ${string}, expected an integer of 64 bits`
      | `invalid args \`id\` for command \`event.unlisten\`: invalid type: ${string}, expected an integer`
      | 'state not managed for type WindowServices';
  };
  /** Delivers an event with its payload to the native listeners and to the listeners of the document each window shows. */
  'event.emit': {
    args: { event: string; payload?: JsonValue; };
    result: null;
    error:
      | 'Command event.emit not allowed by ACL'
      | `payload too large: ${string} bytes, the limit is 67108864`
      | 'invalid args `event` for command `event.emit`: command event.emit expected a value for key event but the IPC call used a bytes payload'
      | `invalid args \`event\` for command \`event.emit\`: ${string}`
      | 'invalid args `event` for command `event.emit`: command event.emit missing required key event'
      | `invalid args \`event\` for command \`event.emit\`: invalid type: ${string}, expected a string`
      | 'invalid args `payload` for command `event.emit`: command event.emit expected a value for key payload but the IPC call used a bytes payload'
      | `invalid args \`payload\` for command \`event.emit\`: ${string}`
      | 'state not managed for type AppHandle';
  };
  /** The window's title. */
  'window.title': {
    args: undefined;
    result: string;
    error:
      | 'Command window.title not allowed by ACL'
      | `payload too large: ${string} bytes, the limit is 67108864`
      | 'state not managed for type WindowServices';
  };
  /** Whether the window is maximized. */
  'window.is_maximized': {
    args: undefined;
    result: boolean;
    error:
      | 'Command window.is_maximized not allowed by ACL'
      | `payload too large: ${string} bytes, the limit is 67108864`
      | 'state not managed for type WindowServices';
  };
  /** The size of the window's content, in pixels. */
  'window.inner_size': {
    args: undefined;
    result: { width: number; height: number };
    error:
      | 'Command window.inner_size not allowed by ACL'
      | `payload too large: ${string} bytes, the limit is 67108864`
      | 'state not managed for type WindowServices';
  };
  /** Maximizes the window, or restores it when it is maximized. */
  'window.toggle_maximize': {
    args: undefined;
    result: null;
    error:
      | 'Command window.toggle_maximize not allowed by ACL'
      | `payload too large: ${string} bytes, the limit is 67108864`
      | 'state not managed for type WindowServices';
  };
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
  'zelvo://update-progress': { received: number; total: number; percent: number; };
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
  /** Cut to 400 UTF-16 code units and trimmed; an empty text is dropped. */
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
