// An application's module that imports the package by its name.
import { configure, listEndpoints, query, queryEndpoints, queryStream, ToolError, watch, watchEndpoints } from 'sonoquery';
import type { Category, Effect, EffectsLine, EffectsSource, EffectTypeName, Endpoint, EndpointsLine, Report } from 'sonoquery';
import sonoquery from 'sonoquery';

configure({ timeout: 5000, launcher: ['wine'], executables: { sonowatch: 'C:\\tools\\sonowatch.exe' } });

const report: Report = await query('{0.0.1.00000000}.{id}', { signal: AbortSignal.timeout(1000) });
const names: string[] = [...report.active, ...report.available];

const endpoints: Endpoint[] = await listEndpoints();
const roles: readonly ('console' | 'multimedia' | 'communications')[] = endpoints[0].default_for;
const formFactor: string | number | null = endpoints[0].form_factor;
const facts: (boolean | null)[] = [endpoints[0].enhancements, endpoints[0].raw_supported];
const queried: Endpoint[] = await queryEndpoints({ timeout: 1000 });

const category: Category = 'communications';
const line: EffectsLine = await queryStream(endpoints[0].id, { category, raw: true, timeout: 0 });
const states = line.effects.map((effect: Effect) => (typeof effect.state === 'number' ? effect.state : effect.state === 'on'));
const raw: boolean = line.raw;
const source: EffectsSource = line.source;
const ids: string[] = line.effects.flatMap((effect) => (effect.id === null ? [] : [effect.id]));

const watcher = watch(line.endpoint, { category: 'speech', closeGrace: 1000, source: 'chain' });
watcher.on('effects', (next) => next.active.includes('aec')).on('close', (code: number | null) => code);
watcher.on('error', (error) => {
  const hresult: number | undefined = error.hresult;
  return [error.kind === 'timeout', error.exitCode, error.signal, error.stderr, hresult];
});
for await (const next of watcher) {
  if (next.effects.some((effect) => effect.name === null)) break;
}
await watcher.close();

// A role's default in place of the ID: queryStream's line always has one, a watch's may not.
const ofDefault: EffectsLine = await queryStream({ default: 'communications' }, { category: 'communications' });
const followed = watch({ default: 'console' }, { closeGrace: 1000 });
for await (const next of followed) {
  if (next.source === null) {
    const none: null = next.endpoint;
    break;
  }
  const endpointId: string = next.endpoint;
  const named: EffectTypeName[] = next.active;
}
followed.on('effects', (next) => next.endpoint?.length);

const endpointsWatcher = watchEndpoints({ closeGrace: 1000, signal: AbortSignal.timeout(1000) });
endpointsWatcher.on('endpoints', (next: EndpointsLine) => next.endpoints.map((endpoint) => endpoint.id));
for await (const { endpoints: now } of endpointsWatcher) {
  if (now.some((endpoint) => endpoint.raw_supported === false)) break;
}
const bass: EffectTypeName = 'bass_boost';

try {
  await sonoquery.query('x');
} catch (error) {
  if (error instanceof ToolError && error.kind === 'error') console.log(error.message, error.hresult);
}

// What the types refuse.
// @ts-expect-error: not a category
await queryStream('x', { category: 'loud' });
// @ts-expect-error: not an effect name
const wrong: Report = { active: ['reverb'], available: [] };
// @ts-expect-error: default_for keeps its order
const reordered: Endpoint = { id: 'x', name: 'y', default_for: ['communications', 'console'], form_factor: null, enhancements: null, raw_supported: null };
// @ts-expect-error: a form factor is one of the enumeration's names or a number
const unnamed: Endpoint = { id: 'x', name: 'y', default_for: [], form_factor: 'Microphone', enhancements: true, raw_supported: true };
// @ts-expect-error: the watch takes no other events
watcher.on('line', () => {});
// @ts-expect-error: a chain record's id may be null
const id: string = line.effects[0].id;
// @ts-expect-error: not a source
const otherSource: EffectsSource = 'both';
// @ts-expect-error: not a source to choose
await queryStream('x', { source: 'both' });
// @ts-expect-error: sonoquery's report names only its seven
const wider: Report = { active: ['bass_boost'], available: [] };
// @ts-expect-error: not a role
watch({ default: 'speakers' });
followed.on('effects', (next) => {
  // @ts-expect-error: a line of a default's watch may have no endpoint
  const maybeNone: string = next.endpoint;
  // @ts-expect-error: nor a source
  const maybeNoSource: EffectsSource = next.source;
  return [maybeNone, maybeNoSource];
});
// @ts-expect-error: a fact may be null
const enhancements: boolean = endpoints[0].enhancements;
// @ts-expect-error: the endpoints watch has no effects event
endpointsWatcher.on('effects', () => {});
// @ts-expect-error: nor stream options
watchEndpoints({ category: 'speech' });

export { names, roles, states, raw, source, ids, wrong, reordered, id, otherSource, formFactor, facts, queried, ofDefault, bass, wider, enhancements };
