/// <reference types="node" />
// The types of the tools' lines follow docs/report.schema.json and
// docs/sonowatch.schema.json; those of the audio report,
// docs/audio-report.schema.json.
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

/** An architecture by its name, or the IMAGE_FILE_MACHINE number of another. */
export type Architecture = 'x64' | 'x86' | 'arm64' | 'arm' | number;

/** The system of the audio report. */
export interface AudioReportSystem {
  /** "major.minor.build.UBR", or the three numbers without a UBR; null when the version cannot be read. */
  version: string | null;
  /** The build number; null with version. */
  build: number | null;
  /** The executable's architecture, and the machine's native one. */
  architecture: { process: Architecture; machine: Architecture };
  /** Whether any active endpoint's stream has an effects manager; null without an active endpoint. */
  stream_effects_manager: boolean | null;
  /** Whether the Windows Runtime's capture effects manager class could be activated. */
  chain: boolean;
}

export type EndpointState = 'active' | 'disabled' | 'unplugged';

/** The mix format of a shared-mode client of the endpoint. */
export interface MixFormat {
  sample_rate: number;
  channels: number;
  /** Bits per sample. */
  bits: number;
  /** "pcm" or "float", another SubFormat's GUID (upper case, no braces), or another format tag's number. */
  format: 'pcm' | 'float' | (string & {}) | number;
}

/** Why a stream could not be read. */
export interface AudioReportError {
  /** The failing call's HRESULT, "0x" and eight upper-case hexadecimal digits; null for an error that no platform call returned. */
  code: string | null;
  /** The text that sonowatch prints after "error: ". */
  message: string;
}

/** A stream that answered: the members of its effects line from raw on. */
export interface AudioReportStreamEffects extends Omit<EffectsLine, 'endpoint'> {
  /** Whether raw processing was asked for (--raw). */
  raw_asked: boolean;
  error?: never;
}

/** A stream that could not be read. */
export interface AudioReportStreamError {
  category: Category;
  raw_asked: boolean;
  error: AudioReportError;
  raw?: never;
  source?: never;
  active?: never;
  available?: never;
  effects?: never;
}

/** A stream of an active endpoint: a category, raw processing asked or not, and its effects or its error. */
export type AudioReportStream = AudioReportStreamEffects | AudioReportStreamError;

export type AudioReportWarningKind = 'raw_with_voice_processing' | 'raw_refused_though_supported' | 'enhancements_off_with_effects';

/** Something a support engineer should look at, for one stream of the endpoint. */
export interface AudioReportWarning {
  kind: AudioReportWarningKind;
  category: Category;
  raw_asked: boolean;
  effects: EffectTypeName[];
}

/** An active capture endpoint of the audio report: its facts, mix format, streams and warnings. */
export interface AudioReportActiveEndpoint extends Endpoint {
  state: 'active';
  /** null when the format cannot be read. */
  mix_format: MixFormat | null;
  /** Per category in the order of sonowatch --help, first without and then with raw processing asked. */
  streams: AudioReportStream[];
  warnings: AudioReportWarning[];
}

/** A disabled or unplugged capture endpoint of the audio report: its facts only. */
export interface AudioReportInactiveEndpoint extends Endpoint {
  state: 'disabled' | 'unplugged';
  default_for: [];
  mix_format: null;
  streams: [];
  warnings: [];
}

export type AudioReportEndpoint = AudioReportActiveEndpoint | AudioReportInactiveEndpoint;

/** The audio report: the document of `sonowatch --report`. */
export interface AudioReport {
  /** "sonowatch" and its version. */
  tool: string;
  /** When the report was made, in UTC: "YYYY-MM-DDTHH:MM:SSZ". */
  generated: string;
  system: AudioReportSystem;
  /** Every capture endpoint that is active, disabled or unplugged, in the platform's order. */
  endpoints: AudioReportEndpoint[];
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
  /** Milliseconds; 0 for none. One-shot calls: 10000 unless set (report: 60000). A watch: to its first line, none unless set. */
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

export interface ReportOptions extends Options {
  /** Endpoint names and IDs replaced (--redact). */
  redact?: boolean;
  /** The page instead of the document (--html). */
  html?: boolean;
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
/** `sonowatch --report [--redact] --html`: the audio report as a self-contained page, its text. */
export function report(options: ReportOptions & { html: true }): Promise<string>;
/** `sonowatch --report [--redact]`: the audio report. */
export function report(options?: ReportOptions & { html?: false }): Promise<AudioReport>;
/** `sonowatch --report [--redact] [--html]`: the page's text with html, else the audio report. */
export function report(options?: ReportOptions): Promise<AudioReport | string>;
/** sonowatch: a line now and one each time the effects change, until close(). */
export function watch(endpointId: string, options?: WatchOptions): Watcher;
/** sonowatch --default: as watch(), following the role's default endpoint; while there is none, its line has no endpoint. */
export function watch(endpoint: DefaultEndpoint, options?: WatchOptions): Watcher<EffectsLine | NoDefaultLine>;
/** `sonowatch --endpoints`: the endpoints now and each time they change, until close(). */
export function watchEndpoints(options?: EndpointsWatchOptions): EndpointsWatcher;
