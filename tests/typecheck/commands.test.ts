// The module form of the declarations, checked under strict and exactOptionalPropertyTypes.
// Each `@ts-expect-error` line is a mistake the declarations must catch: the check fails when
// one of them compiles.
import type {
  CommandError, Commands, Events, InvokeArgs, JsonValue, PackageKind, ZelvoShell, ZelvoTtsRequest,
} from '@zelvo/webdesign-shell';

declare const shell: ZelvoShell;
type Equal<A, B> = (<T>() => T extends A ? 1 : 2) extends (<T>() => T extends B ? 1 : 2) ? true : false;
const same = <A, B>(ok: Equal<A, B>) => ok;

export async function calls() {
  // Results by name.
  const available: boolean = await shell.ipc.invoke('tts_available');
  const path: string = await shell.ipc.invoke('zelvo_update_begin', { filename: 'a.AppImage', total: 3 });
  const received: number = await shell.ipc.invoke('zelvo_update_chunk', { data: 'AAAA' });
  const size = await shell.ipc.invoke('window.inner_size');
  const kind = await shell.ipc.invoke('app.package_kind');
  same<typeof kind, PackageKind>(true);
  same<PackageKind, 'AppImage' | 'deb'>(true);
  await shell.ipc.invoke('tts_speak', { text: 'hi', lang: null, rate: 1 });
  await shell.ipc.invoke('tts_speak', { text: 'hi' });
  await shell.ipc.invoke('event.emit', { event: 'x', payload: { a: [1, 'b', null] } });
  // A misspelt name.
  // @ts-expect-error
  await shell.ipc.invoke('app.nmae');
  // A name that is not a literal of the map.
  const anyName: string = 'tts_stop';
  // @ts-expect-error
  await shell.ipc.invoke(anyName);
  // A command without arguments takes no argument object.
  // @ts-expect-error
  await shell.ipc.invoke('tts_available', {});
  // @ts-expect-error
  await shell.ipc.invoke('zelvo_update_install', { path: 'x' });
  // A command with a required key takes an object.
  // @ts-expect-error
  await shell.ipc.invoke('zelvo_update_chunk');
  // A missing required key.
  // @ts-expect-error
  await shell.ipc.invoke('tts_speak', { lang: 'fa-IR' });
  // A misspelt key.
  // @ts-expect-error
  await shell.ipc.invoke('zelvo_update_begin', { filename: 'a.deb', totl: 3 });
  // A value of the wrong kind.
  // @ts-expect-error
  await shell.ipc.invoke('tts_speak', { text: 'hi', rate: '1.5' });
  // exactOptionalPropertyTypes: an optional key present as undefined is not its absence.
  // @ts-expect-error
  await shell.ipc.invoke('tts_speak', { text: 'hi', lang: undefined });
  // A result is not another kind.
  // @ts-expect-error
  const notText: string = await shell.ipc.invoke('tts_available');
  return [available, path, received, size.width + size.height, notText];
}

export async function events() {
  const unlisten = await shell.event.listen('zelvo://update-progress', ({ payload, id }) => {
    const share: number = payload.percent + payload.received + payload.total + id;
    return share;
  });
  await unlisten();
  // A misspelt event.
  // @ts-expect-error
  await shell.event.listen('zelvo://update-progres', () => {});
  await shell.event.listen('zelvo://update-progress', ({ payload }) => {
    // @ts-expect-error
    payload.percnt;
  });
  await shell.event.emit('zelvo://update-progress', { received: 1, total: 2, percent: 50 });
  // @ts-expect-error
  await shell.event.emit('zelvo://update-progress', { received: 1 });
}

// Error texts: the command's own, the argument texts and the call-level ones.
export function errors() {
  const own: Commands['tts_speak']['error'] = 'no tts backend';
  const refused: Commands['tts_speak']['error'] = 'Command tts_speak not allowed by ACL';
  const missing: Commands['tts_speak']['error'] =
    'invalid args `text` for command `tts_speak`: command tts_speak missing required key text';
  const tooLarge: Commands['app.name']['error'] = 'payload too large: 70000000 bytes, the limit is 67108864';
  const shellText: CommandError<'window.title'> = 'window main is gone';
  // A text of another command.
  // @ts-expect-error
  const foreign: Commands['tts_stop']['error'] = 'no tts backend';
  // @ts-expect-error
  const otherName: Commands['tts_speak']['error'] = 'Command tts_stop not allowed by ACL';
  return [own, refused, missing, tooLarge, shellText, foreign, otherName];
}

// The map serves typed wrappers: a wrapper over invoke keeps each name's types.
export function wrapper() {
  const call = <K extends keyof Commands>(cmd: K, ...args: InvokeArgs<K>): Promise<Commands[K]['result']> =>
    shell.ipc.invoke(cmd, ...args);
  same<Commands['tts_stop']['args'], undefined>(true);
  same<Commands['zelvo_update_chunk']['args'], { data: string }>(true);
  same<Events['zelvo://update-progress'], { received: number; total: number; percent: number }>(true);
  // @ts-expect-error
  call('tts_stop', { now: true });
  return call('app.version');
}

// The bridge's messages.
export function bridge(message: ZelvoTtsRequest) {
  const speak: ZelvoTtsRequest = { type: 'zelvo.tts.speak', text: 'سلام', lang: 'fa-IR', rate: 1 };
  // @ts-expect-error
  const wrong: ZelvoTtsRequest = { type: 'zelvo.tts.spek', text: 'x' };
  // @ts-expect-error
  const noText: ZelvoTtsRequest = { type: 'zelvo.tts.speak' };
  const value: JsonValue = { ok: true };
  return [message, speak, wrong, noText, value];
}

// Importing the module declares the globals on window.
export function globals() {
  const found: ZelvoShell | undefined = window.__ZELVO_SHELL__;
  const flags: [boolean | undefined, boolean | undefined] =
    [window.__ZELVO_DESKTOP__, window.__ZELVO_DESKTOP_BRIDGE_INSTALLED__];
  return [found, flags];
}
