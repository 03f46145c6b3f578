// The global form of the page API's declarations: it declares on `window` the shell's page API
// and the desktop bridge's two flags, and puts nothing else in the global scope. Every other
// type is in the module form (index.d.ts), reached here without a global name.
//   tsconfig.json: "types": ["@zelvo/webdesign-shell/global"]
//   or a file's first line: /// <reference types="@zelvo/webdesign-shell/global" />

interface Window {
  /** The shell's page API; present in every top-level document of the panel window. */
  readonly __ZELVO_SHELL__?: import('./index.js').ZelvoShell;
  /** true inside the desktop shell, set by the desktop bridge. */
  readonly __ZELVO_DESKTOP__?: boolean;
  /** true once the desktop bridge has been installed in the document. */
  readonly __ZELVO_DESKTOP_BRIDGE_INSTALLED__?: boolean;
}
