// The global form: a script (no import, no export) that sees only the three names on window.
/// <reference types="@zelvo/webdesign-shell/global" />

async function globalForm() {
  const shell = window.__ZELVO_SHELL__;
  if (!shell || window.__ZELVO_DESKTOP__ !== true || window.__ZELVO_DESKTOP_BRIDGE_INSTALLED__ !== true) return;
  const name: string = await shell.ipc.invoke('app.name');
  // @ts-expect-error
  await shell.ipc.invoke('app.nmae');
  return name;
}

// Nothing else is global: not the JSON type, not the shell's own interfaces.
// @ts-expect-error
type NoJsonValue = JsonValue;
// @ts-expect-error
type NoShell = ZelvoShell;
// @ts-expect-error
type NoCommands = Commands;
