/// <reference types="node" />
// The types of the tools' lines follow docs/report.schema.json and
// docs/sonowatch.schema.json.
import { EventEmitter } from 'node:events';

/** The names of sonoquery's report. */
export type EffectName =
  | 'aec'
  | 'noise_suppression'
  | 'agc'
  | 'beamforming'
  | 'constant_tone_removal'
  | 'dynamic_range_compression'
  | 'deep_noise_suppression';

/** The names of sonowatch's lines: every effect type that Windows documents. */
export type EffectTypeName =
  | EffectName
  | 'equalizer'
  | 'loudness_equalizer'
  | 'bass_boost'
  | 'virtual_surround'
  | 'virtual_headphones'
  | 'speaker_fill'
  | 'room_correction'
  | 'bass_management'
  | 'environmental_effects'
  | 'speaker_protection'
  | 'speaker_compensation'
  | 'far_field_beamforming';

export type Category =
  | 'other'
  | 'foreground_only_media'
  | 'background_capable_media'
  | 'communications'
  | 'alerts'
  | 'sound_effects'
  | 'game_effects'
  | 'game_media'
  | 'game_chat'
  | 'speech'
  | 'movie'
  | 'media'
  | 'far_field_speech'
  | 'uniform_speech'
  | 'voice_typing';

/** sonoquery's report. */
export interface Report {
  active: EffectName[];
  available: EffectName[];
}

/** A role for which Windows keeps a default capture endpoint. */
export type Role = 'console' | 'multimedia' | 'communications';

/** The roles for which an endpoint is the default, always in this order. */
export type DefaultFor =
  | []
  | ['console']
  | ['multimedia']
  | ['communications']
  | ['console', 'multimedia']
  | ['console', 'communications']
  | ['multimedia', 'communications']
  | ['console', 'multimedia', 'communications'];

/** The endpoint's form factor: its EndpointFormFactor name, or the platform's number outside the enumeration. */
export type FormFactor =
  | 'remote_network_device'
  | 'speakers'
  | 'line_level'
  | 'headphones'
  | 'microphone'
  | 'headset'
  | 'handset'
  | 'unknown_digital_passthrough'
  | 'spdif'
  | 'digital_audio_display_device'
  | 'unknown'
  | number;

/** A line of `sonowatch --list`: an active capture endpoint. */
export interface Endpoint {
  id: string;
  name: string;
  default_for: DefaultFor;
  /** null when the endpoint has no form factor value, or one of another type, or it cannot be read. */
  form_factor: FormFactor | null;
  /** Whether Windows applies the endpoint's enhancements; null when its value says neither or cannot be read. */
  enhancements: boolean | null;
  /** Whether the endpoint supports raw processing; null when it does not say or it cannot be read. */
  raw_supported: boolean | null;
}

/** A line of `sonowatch --endpoints`: the endpoints of `--list`, in the same order. */
export interface EndpointsLine {
  endpoints: Endpoint[];
}

/** An effect record: its type's GUID (upper case, no braces) and state. */
export interface Effect {
  /** null for a record of the chain whose type has no GUID (Other, or a type number without one). */
  id: string | null;
  name: EffectTypeName | null;
  /** "on", "off", or the platform's number for another state. */
  state: 'on' | 'off' | number;
  can_set_state: boolean;
}

export type EffectsSource = 'stream' | 'chain';

/** A line of sonowatch: the effects of a capture stream of the endpoint. */
export interface EffectsLine {
  endpoint: string;
  category: Category;
  /** The stream: whether raw mode applies. The chain: whether it was asked for. */
  raw: boolean;
  /** Where the records came from: the stream's effects manager, or the capture effects chain (Windows 10). */
  source: EffectsSource;
  active: EffectTypeName[];
  available: EffectTypeName[];
  effects: Effect[];
}

/** The line of a watch of a role's default while the role has no default endpoint. */
export interface NoDefaultLine {
  endpoint: null;
  category: Category;
  raw: false;
  source: null;
  active: [];
  available: [];
  effects: [];
}

/** In place of an endpoint ID: the default capture endpoint of the role, followed as it moves. */
export interface DefaultEndpoint {
  default: Role;
}

/** Paths of the executables, instead of the package's own copies. */
export interface Executables {
  sonoquery?: string;
  sonowatch?: string;
}

export interface Defaults {
  executables?: Executables;
  /** Words put before the executable, such as ['wine']. */
  launcher?: readonly string[];
  /** Milliseconds; 0 for none. One-shot calls: 10000 unless set. A watch: to its first line, none unless set. */
  timeout?: number;
}

export interface Options extends Defaults {
  signal?: AbortSignal;
}

/** Where sonowatch takes the effects from: auto (the default) asks the stream, and the chain when the stream has no effects manager. */
export type SourceChoice = 'auto' | 'stream' | 'chain';

export interface StreamOptions extends Options {
  category?: Category;
  raw?: boolean;
  source?: SourceChoice;
}

export interface EndpointsWatchOptions extends Options {
  /** Milliseconds that close() waits for the process to end before it kills it; 5000 unless set. */
  closeGrace?: number;
}

export interface WatchOptions extends StreamOptions, EndpointsWatchOptions {}

export type ToolErrorKind = 'error' | 'usage' | 'fatal' | 'protocol' | 'spawn' | 'aborted' | 'timeout';

export class ToolError extends Error {
  readonly name: 'ToolError';
  readonly kind: ToolErrorKind;
  /** The code at the end of an error line, `(0x8XXXXXXX)` or the code alone, as an unsigned number. */
  readonly hresult: number | undefined;
  /** The exit status, or null when the process did not end with one. */
  readonly exitCode: number | null;
  /** The signal that ended the process, or null. */
  readonly signal: NodeJS.Signals | null;
  /** What the tool wrote on standard error. */
  readonly stderr: string;
  constructor(
    kind: ToolErrorKind,
    message: string,
    details?: { hresult?: number; exitCode?: number | null; signal?: NodeJS.Signals | null; stderr?: string; cause?: unknown },
  );
}

/** What every watch has: sonowatch's process, its end, and its lines as an async iterable. */
declare abstract class LineWatcher<Line> extends EventEmitter implements AsyncIterable<Line> {
  /** The process ID of sonowatch, once started. */
  readonly pid: number | undefined;
  /** Why the watch ended, once it has ended with an error. */
  readonly error: ToolError | undefined;
  /** sonowatch's exit status once it has ended (null: ended by a signal or never started). */
  readonly exitCode: number | null | undefined;
  /** Closes sonowatch's standard input; resolves once the process has exited. */
  close(): Promise<void>;
  /** Ends the watch (as close()) when the loop is left early. */
  [Symbol.asyncIterator](): AsyncIterableIterator<Line>;
}

/** A running watch of a stream: an async iterable of its lines and an event emitter ('effects'). */
export class Watcher<Line extends EffectsLine | NoDefaultLine = EffectsLine> extends LineWatcher<Line> {
  private constructor();
  on(event: 'effects', listener: (line: Line) => void): this;
  on(event: 'error', listener: (error: ToolError) => void): this;
  on(event: 'close', listener: (exitCode: number | null, signal: NodeJS.Signals | null) => void): this;
  once(event: 'effects', listener: (line: Line) => void): this;
  once(event: 'error', listener: (error: ToolError) => void): this;
  once(event: 'close', listener: (exitCode: number | null, signal: NodeJS.Signals | null) => void): this;
  off(event: 'effects', listener: (line: Line) => void): this;
  off(event: 'error', listener: (error: ToolError) => void): this;
  off(event: 'close', listener: (exitCode: number | null, signal: NodeJS.Signals | null) => void): this;
}

/** A running watch of the endpoints: an async iterable of its lines and an event emitter ('endpoints'). */
export class EndpointsWatcher extends LineWatcher<EndpointsLine> {
  private constructor();
  on(event: 'endpoints', listener: (line: EndpointsLine) => void): this;
  on(event: 'error', listener: (error: ToolError) => void): this;
  on(event: 'close', listener: (exitCode: number | null, signal: NodeJS.Signals | null) => void): this;
  once(event: 'endpoints', listener: (line: EndpointsLine) => void): this;
  once(event: 'error', listener: (error: ToolError) => void): this;
  once(event: 'close', listener: (exitCode: number | null, signal: NodeJS.Signals | null) => void): this;
  off(event: 'endpoints', listener: (line: EndpointsLine) => void): this;
  off(event: 'error', listener: (error: ToolError) => void): this;
  off(event: 'close', listener: (exitCode: number | null, signal: NodeJS.Signals | null) => void): this;
}

/** Sets the defaults of every later call; a call's own options win. */
export function configure(options: Defaults): void;
/** sonoquery: the effects of the endpoint's default capture stream. */
export function query(endpointId: string, options?: Options): Promise<Report>;
/**
 * `sonowatch --once`: the effects of a stream of that category, raw or not, of the endpoint or of
 * the role's default endpoint (a role without one is an error).
 */
export function queryStream(endpoint: string | DefaultEndpoint, options?: StreamOptions): Promise<EffectsLine>;
/** `sonowatch --list`: the active capture endpoints. */
export function listEndpoints(options?: Options): Promise<Endpoint[]>;
/** `sonowatch --endpoints --once`: the active capture endpoints, as the first line of their watch. */
export function queryEndpoints(options?: Options): Promise<Endpoint[]>;
/** sonowatch: a line now and one each time the effects change, until close(). */
export function watch(endpointId: string, options?: WatchOptions): Watcher;
/** sonowatch --default: as watch(), following the role's default endpoint; while there is none, its line has no endpoint. */
export function watch(endpoint: DefaultEndpoint, options?: WatchOptions): Watcher<EffectsLine | NoDefaultLine>;
/** `sonowatch --endpoints`: the endpoints now and each time they change, until close(). */
export function watchEndpoints(options?: EndpointsWatchOptions): EndpointsWatcher;
