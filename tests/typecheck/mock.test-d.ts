// The mock's declarations: results and errors are checked against the command map.
import { createMockShell } from '@zelvo/webdesign-shell/mock';

export async function mock() {
  const mock = createMockShell({ results: { tts_available: false, 'app.package_kind': 'deb' } });
  mock.setResult('zelvo_update_begin', ({ filename }) => `/tmp/zelvo-update/${filename}`);
  mock.setError('tts_speak', 'no tts backend');
  mock.emit('zelvo://update-progress', { received: 1, total: 0, percent: -1 });
  const found: boolean = await mock.ipc.invoke('tts_available');
  // @ts-expect-error
  createMockShell({ results: { tts_available: 'yes' } });
  // @ts-expect-error
  createMockShell({ results: { 'app.package_kind': 'rpm' } });
  // @ts-expect-error
  mock.setError('tts_stop', 'no tts backend');
  // @ts-expect-error
  mock.emit('zelvo://update-progress', { received: 1 });
  return found;
}
