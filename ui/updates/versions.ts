// Versions of the desktop program and the update listing's package addresses.

export type PackageFormat = 'appimage' | 'deb' | 'rpm' | 'unknown' | 'windows' | 'pkg';

export interface ListedPackage {
  version: string;
  url: string;
}

const EXTENSIONS: Partial<Record<string, string>> = {
  appimage: 'AppImage',
  deb: 'deb',
  rpm: 'rpm',
  pkg: 'pkg',
};

/** The three numbers of "major.minor.patch", or null for anything else. */
export function parseVersion(version: string): [number, number, number] | null {
  const parts = version.split('.');
  if (parts.length !== 3) return null;
  // Decimal digits only: an empty part, a sign, an exponent or hex is invalid.
  const numbers = parts.map((p) => (/^[0-9]+$/.test(p) ? Number(p) : NaN));
  if (numbers.some((n) => !Number.isFinite(n))) return null;
  return numbers as [number, number, number];
}

/** -1, 0 or 1; an invalid version sorts below every valid one, never above. */
export function compareVersions(a: string, b: string): -1 | 0 | 1 {
  const va = parseVersion(a);
  const vb = parseVersion(b);
  if (!va && !vb) return 0;
  if (!va) return -1;
  if (!vb) return 1;
  for (let i = 0; i < 3; i++) {
    if (va[i] !== vb[i]) return va[i] < vb[i] ? -1 : 1;
  }
  return 0;
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\/-]/g, '\\$&');
}

/** The newest package of the format and architecture in the listing (the first of equal versions), or null. */
export function findLatestForFormat(listing: readonly unknown[], format: string, arch: string): ListedPackage | null {
  const extension = EXTENSIONS[format];
  if (!extension) return null;
  const pattern = new RegExp(`/qel-desktop-(\\d+\\.\\d+\\.\\d+)-${escapeRegExp(arch)}\\.${escapeRegExp(extension)}$`);
  let best: ListedPackage | null = null;
  for (const url of listing) {
    if (typeof url !== 'string') continue;
    const match = pattern.exec(url);
    if (!match) continue;
    const version = match[1];
    if (best === null || compareVersions(best.version, version) === -1) best = { version, url };
  }
  return best;
}

/** The listing's address of a channel: "beta" has its own, every other channel reads the stable one. */
export function listingUrl(server: string, channel: string | undefined): string {
  const stable = `${server}/linux/desktop/`;
  return channel === 'beta' ? stable.replace('/desktop/', '/beta/desktop/') : stable;
}
