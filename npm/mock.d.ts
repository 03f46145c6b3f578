import type { CommandError, CommandName, Commands, EventName, Events, ZelvoShell } from './index.js';

/** A command's result in the mock: a value, or a function of the decoded arguments that returns
 * (or resolves to) one; a function that throws a text rejects the call with it. */
export type MockResult<K extends CommandName> =
  | Commands[K]['result']
  | ((args: Exclude<Commands[K]['args'], undefined> | Record<string, never>, mock: MockShell) =>
      Commands[K]['result'] | Promise<Commands[K]['result']>);

export type MockResults = { [K in CommandName]?: MockResult<K> };

export interface MockShellOptions {
  /** Results that replace the mock's typical answers. */
  results?: MockResults;
  /** Names refused as the shell refuses a caller ("Command <name> not allowed by ACL"); `true`
   * refuses every name, as for a page outside the program's origins. A name that is not in the
   * table is always refused, as in the shell. */
  refuse?: true | readonly string[];
  /** Install as `__ZELVO_SHELL__` (with `__ZELVO_DESKTOP__`) on `globalThis`, or on the object given. */
  install?: boolean | object;
}

/** One call the mock received, with its answer once it has one. */
export interface MockCall {
  cmd: string;
  args: unknown;
  result?: unknown;
  error?: unknown;
}

export interface MockShell extends ZelvoShell {
  /** The frozen page API object, the one `install` puts on the global object. */
  readonly shell: ZelvoShell;
  /** Every call made, in order. */
  readonly calls: MockCall[];
  setResult<K extends CommandName>(cmd: K, result: MockResult<K>): void;
  /** Every later call of `cmd` that passes the checks rejects with `text`. */
  setError<K extends CommandName>(cmd: K, text: CommandError<K>): void;
  /** Delivers an event to the page's listeners, as the program emits it; returns how many got it. */
  emit<E extends EventName>(event: E, payload: Events[E]): number;
  listenerCount(event: string): number;
  install(target?: object): ZelvoShell;
  uninstall(): void;
}

export function createMockShell(options?: MockShellOptions): MockShell;
