// What `npm pack` makes of the built package: its name, the program's version, both forms of the
// declarations and the mock. Nothing is published.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

const dir = process.env.ZELVO_NPM_PACKAGE;
const version = process.env.ZELVO_VERSION;
if (!dir || !version) throw new Error('set ZELVO_NPM_PACKAGE and ZELVO_VERSION');

test('npm pack makes a tarball of the declarations and the mock, at the program\'s version', (t) => {
  const out = mkdtempSync(path.join(tmpdir(), 'zelvo-pack-'));
  t.after(() => rmSync(out, { recursive: true, force: true }));
  const [packed] = JSON.parse(execFileSync('npm', ['pack', '--json', '--pack-destination', out, dir],
                                           { encoding: 'utf8', env: { ...process.env, npm_config_loglevel: 'error' } }));
  assert.equal(packed.name, '@zelvo/webdesign-shell');
  assert.equal(packed.version, version);
  assert.equal(packed.filename, `zelvo-webdesign-shell-${version}.tgz`);
  const files = execFileSync('tar', ['-tzf', path.join(out, packed.filename)], { encoding: 'utf8' })
    .split('\n').filter(Boolean).sort();
  assert.deepEqual(files, ['README.md', 'commands.d.ts', 'commands.js', 'global.d.ts', 'index.d.ts', 'mock.d.ts',
                           'mock.js', 'package.json'].map((f) => `package/${f}`));
  const manifest = JSON.parse(readFileSync(path.join(dir, 'package.json'), 'utf8'));
  assert.equal(manifest.types, './index.d.ts');
  assert.deepEqual(manifest.exports['.'], { types: './index.d.ts' });
  assert.deepEqual(manifest.exports['./global'], { types: './global.d.ts' });
  assert.equal(manifest.exports['./mock'].default, './mock.js');
});

// A panel's project that installs the tarball: the module form by import, the global form by
// "types", under the module resolutions a project uses.
test('a project that installs the tarball finds both forms', (t) => {
  const tsc = process.env.ZELVO_TSC;
  if (!tsc) throw new Error('set ZELVO_TSC to the TypeScript compiler of scripts/typecheck.sh');
  const project = mkdtempSync(path.join(tmpdir(), 'zelvo-project-'));
  t.after(() => rmSync(project, { recursive: true, force: true }));
  const [packed] = JSON.parse(execFileSync('npm', ['pack', '--json', '--pack-destination', project, dir], { encoding: 'utf8' }));
  writeFileSync(path.join(project, 'package.json'), JSON.stringify({ name: 'panel', private: true, type: 'module' }));
  execFileSync('npm', ['install', '--offline', '--no-audit', '--no-fund', '--loglevel=error', `./${packed.filename}`],
               { cwd: project, encoding: 'utf8' });
  writeFileSync(path.join(project, 'module.ts'), `
import type { Commands, ZelvoShell } from '@zelvo/webdesign-shell';
import { createMockShell } from '@zelvo/webdesign-shell/mock';
const shell: ZelvoShell = createMockShell().shell;
const kind: Commands['app.package_kind']['result'] = await shell.ipc.invoke('app.package_kind');
// @ts-expect-error
await shell.ipc.invoke('app.nmae');
export { kind };
`);
  writeFileSync(path.join(project, 'global.ts'), `
const version: Promise<string> | undefined = window.__ZELVO_SHELL__?.ipc.invoke('app.version');
// @ts-expect-error
type NotGlobal = JsonValue;
`);
  const base = { strict: true, exactOptionalPropertyTypes: true, noEmit: true, target: 'ES2022', lib: ['ES2022', 'DOM'] };
  for (const resolution of [{ module: 'NodeNext', moduleResolution: 'NodeNext' }, { module: 'ESNext', moduleResolution: 'Bundler' }]) {
    for (const [file, types] of [['module.ts', []], ['global.ts', ['@zelvo/webdesign-shell/global']]]) {
      writeFileSync(path.join(project, 'tsconfig.json'),
                    JSON.stringify({ compilerOptions: { ...base, ...resolution, types }, files: [file] }));
      const run = spawnSync(tsc, ['-p', 'tsconfig.json'], { cwd: project, encoding: 'utf8' });
      assert.equal(run.status, 0, `${file} with ${resolution.moduleResolution}:\n${run.stdout}${run.stderr}`);
    }
  }
});
