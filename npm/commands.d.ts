// The command table that the mock shell validates calls by, made from the program's own table.

/** An argument key and the texts decoding it can answer; <value> stands for the wrong value. */
export interface TableArg {
  key: string;
  kind: 'text' | 'optional-text' | 'optional-number' | 'optional-count' | 'integer' | 'optional-value' | 'base64';
  errors: { bytes: string; parser: string; missing?: string; value?: string; type?: string };
}

export interface TableCommand {
  args: TableArg[];
  /** The result's TypeScript type, as in index.d.ts. */
  result: string;
  /** Every text a call of it can be rejected with (patterns). */
  errors: string[];
}

declare const table: {
  version: string;
  identity: Record<'app.name' | 'app.version' | 'app.identifier' | 'app.shell_version' | 'window.title', string>;
  packageKinds: import('./index.js').PackageKind[];
  maxPayloadBytes: number;
  texts: Record<'notAllowed' | 'notFound' | 'payloadTooLarge' | 'noTtsBackend' | 'badBase64' | 'noDownload' | 'incompleteDownload' | 'sizeMismatch', string>;
  commands: Record<import('./index.js').CommandName, TableCommand>;
  events: Record<import('./index.js').EventName, unknown>;
};
export default table;
