// An application's module that imports the package by its name.
import { configure, listEndpoints, query, queryEndpoints, queryStream, ToolError, watch, watchEndpoints } from 'sonoquery';
import type { Category, Effect, EffectsLine, EffectsSource, EffectTypeName, Endpoint, EndpointsLine, Report } from 'sonoquery';
import type { Architecture, AudioReport, AudioReportEndpoint, AudioReportStream, AudioReportWarningKind, EndpointState, MixFormat } from 'sonoquery';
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

// The audio report: the document, or with html the page's text.
const audio: AudioReport = await sonoquery.report({ redact: true, timeout: 0 });
const page: string = await sonoquery.report({ html: true, redact: false, signal: AbortSignal.timeout(1000) });
const either: AudioReport | string = await sonoquery.report({ html: page.length > 0 });
const machine: Architecture = audio.system.architecture.machine;
const version: string | null = audio.system.version;
for (const endpoint of audio.endpoints) {
  const state: EndpointState = endpoint.state;
  if (endpoint.state !== 'active') {
    const none: [] = endpoint.streams;
    continue;
  }
  const format: MixFormat | null = endpoint.mix_format;
  for (const stream of endpoint.streams) {
    if (stream.error) {
      const failed: [string | null, string] = [stream.error.code, stream.error.message];
      continue;
    }
    const answered: [Category, boolean, boolean, EffectTypeName[]] = [stream.category, stream.raw_asked, stream.raw, stream.active];
  }
  const kinds: AudioReportWarningKind[] = endpoint.warnings.map((warning) => warning.kind);
}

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
// @ts-expect-error: with html the page's text, not the document
const notADocument: AudioReport = await sonoquery.report({ html: true });
// @ts-expect-error: without html the document, not a page
const notAPage: string = await sonoquery.report({ redact: true });
// @ts-expect-error: not an endpoint state
const enabled: EndpointState = 'enabled';
// @ts-expect-error: an architecture is one of four names or a number
const ia64: Architecture = 'ia64';
// @ts-expect-error: not a warning kind
const refused: AudioReportWarningKind = 'raw_refused';
// @ts-expect-error: a stream has its effects or its error, not both
const both: AudioReportStream = { category: 'other', raw_asked: false, error: { code: null, message: 'x' }, raw: false, source: 'stream', active: [], available: [], effects: [] };
// @ts-expect-error: an error's code may be null
const code: string = (audio.endpoints[0].streams[0] as { error: { code: string | null } }).error.code;
// @ts-expect-error: an endpoint that is not active has no streams
const inactive: AudioReportEndpoint = { id: 'x', name: 'y', state: 'disabled', default_for: [], form_factor: null, enhancements: null, raw_supported: null, mix_format: null, streams: [audio.endpoints[0].streams[0]], warnings: [] };
// @ts-expect-error: the mix format may be null
const rate: number = audio.endpoints[0].mix_format.sample_rate;

export { audio, either, machine, version, notADocument, notAPage, enabled, ia64, refused, both, code, inactive, rate };
export { names, roles, states, raw, source, ids, wrong, reordered, id, otherSource, formFactor, facts, queried, ofDefault, bass, wider, enhancements };
