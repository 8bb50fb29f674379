// Types of the mapcomp package (index.js).

/** Bytes of a map: a Uint8Array (a Node Buffer is one), another typed array view or an ArrayBuffer. */
export type MapBytes = Uint8Array | ArrayBufferView | ArrayBuffer;

export interface ConvertOptions {
  /** The name used in the lines, as the command line uses the file's name; default "map". */
  name?: string;
  /** How much of the map's body is done, rising; `text` is the command line's status text. */
  onProgress?: (done: number, total: number, text: string) => void;
  /** Each line the command line would print for this map, without its newline, as it comes;
   *  `isError` is true for a line the command line prints on standard error. */
  onLine?: (text: string, isError: boolean) => void;
  /** Cancels the conversion: the promise rejects with the signal's reason. */
  signal?: AbortSignal;
}

export interface MapInfo {
  layout: "standard" | "demo";
  /** The version as the command line's messages show it: 7, 609 or 6. */
  cacheVersion: number;
  compressed: boolean;
  /** As recorded in the header, header included. */
  uncompressedSize: number;
  /** True when the command line would warn about embedded Lua scripts. */
  luaScripts: boolean;
}

/** A map the command line would refuse; `message` is the refusal line. */
export class MapError extends Error {
  /** The C library's name of the refusal, e.g. "already_compressed". */
  readonly status: string;
  /** Every line the command line prints for this map, in order, without newlines. */
  readonly lines: string[];
}

/** The program's version, e.g. "1.0.4". */
export const version: string;

/** Resolves with exactly the bytes `mapcomp compress` writes for the map. */
export function compress(bytes: MapBytes, options?: ConvertOptions): Promise<Uint8Array>;

/** Resolves with exactly the bytes `mapcomp decompress` writes for the map. */
export function decompress(bytes: MapBytes, options?: ConvertOptions): Promise<Uint8Array>;

/** Reads a map's header (its first 2048 bytes are enough) without converting anything; throws a
 *  MapError for a map the command line refuses whatever the verb. */
export function inspect(bytes: MapBytes, options?: { name?: string }): MapInfo;

/** How many conversions may run at once (default: 4, or more on a machine with more processors). */
export function setConcurrency(count: number): void;
