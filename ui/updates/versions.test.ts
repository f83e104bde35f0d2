import { describe, expect, it } from 'vitest';
import { compareVersions, findLatestForFormat, listingUrl, parseVersion } from './versions';

describe('compareVersions', () => {
  it.each([
    ['26.10.37', '26.10.37', 0],
    ['26.10.38', '26.10.37', 1],
    ['26.9.99', '26.10.37', -1],
    ['26.10.37', '26.9.99', 1],
    ['1.2', '0.0.1', -1],
    ['0.0.1', '1.2', 1],
    ['1.2', 'x.y.z', 0],
    ['26.10.37-beta', '1.0.0', -1],
    ['-1.0.0', '0.0.0', -1],
    ['26.10.x', '26.10.37', -1],
    ['1.2.3.4', '1.2.3', -1],
    ['26..37', '26.0.37', -1],
  ] as const)('%s vs %s is %i', (a, b, expected) => {
    expect(compareVersions(a, b)).toBe(expected);
  });

  it('reads three numbers', () => {
    expect(parseVersion('26.10.37')).toEqual([26, 10, 37]);
    expect(parseVersion('26.10')).toBeNull();
  });
});

describe('findLatestForFormat', () => {
  const base = 'https://updates.example/files';
  const listing = [
    `${base}/qel-desktop-26.10.38-x86_64.AppImage`,
    `${base}/qel-desktop-26.10.40-x86_64.deb`,
    `${base}/qel-desktop-26.10.39-x86_64.AppImage`,
  ];

  it('picks the newest package of the format', () => {
    expect(findLatestForFormat(listing, 'appimage', 'x86_64')).toEqual({
      version: '26.10.39',
      url: `${base}/qel-desktop-26.10.39-x86_64.AppImage`,
    });
    expect(findLatestForFormat(listing, 'deb', 'x86_64')?.version).toBe('26.10.40');
    expect(findLatestForFormat(listing, 'rpm', 'x86_64')).toBeNull();
    expect(findLatestForFormat(listing, 'unknown', 'x86_64')).toBeNull();
    expect(findLatestForFormat(listing, 'windows', 'x86_64')).toBeNull();
  });

  it.each([
    ['another case of the extension', `${base}/qel-desktop-26.10.41-x86_64.appimage`],
    ['no slash before the name', `${base}qel-desktop-26.10.41-x86_64.AppImage`],
    ['a query after the extension', `${base}/qel-desktop-26.10.41-x86_64.AppImage?x=1`],
    ['another architecture', `${base}/qel-desktop-26.10.41-aarch64.AppImage`],
    ['a version of two numbers', `${base}/qel-desktop-26.41-x86_64.AppImage`],
    ['a version with letters', `${base}/qel-desktop-26.10.4a-x86_64.AppImage`],
  ])('passes over %s', (_, url) => {
    expect(findLatestForFormat([...listing, url], 'appimage', 'x86_64')?.version).toBe('26.10.39');
  });

  it('ignores elements that are not text and keeps the first of equal versions', () => {
    const first = `${base}/a/qel-desktop-26.10.39-x86_64.AppImage`;
    const second = `${base}/b/qel-desktop-26.10.39-x86_64.AppImage`;
    expect(findLatestForFormat([42, null, { url: second }, first, second], 'appimage', 'x86_64')?.url).toBe(first);
  });

  it('takes the architecture literally', () => {
    const url = `${base}/qel-desktop-26.10.41-x86_64.AppImage`;
    expect(findLatestForFormat([url], 'appimage', 'x86.64')).toBeNull();
    expect(findLatestForFormat([`${base}/qel-desktop-26.10.41-x+64.AppImage`], 'appimage', 'x+64')?.version).toBe('26.10.41');
  });
});

describe('listingUrl', () => {
  it('has a beta listing and reads every other channel as stable', () => {
    expect(listingUrl('https://u.example', 'beta')).toBe('https://u.example/linux/beta/desktop/');
    expect(listingUrl('https://u.example', 'stable')).toBe('https://u.example/linux/desktop/');
    expect(listingUrl('https://u.example', 'nightly')).toBe('https://u.example/linux/desktop/');
    expect(listingUrl('https://u.example', undefined)).toBe('https://u.example/linux/desktop/');
  });
});
