// What `npm pack` makes of the built package: its name, the program's version, both forms of the
// declarations and the mock. Nothing is published.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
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
