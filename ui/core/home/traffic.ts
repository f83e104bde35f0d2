// Traffic counters and speeds of the VPN connection, polled once a second
// while connected, and the user's own location for the map.
//
// Requests may overlap (a tick a second, a 10 s timeout). Only the newest
// answer that still belongs to the server and daemon host being polled is
// applied: an older answer arriving late, or one for a previous server or
// host, is dropped.

import { get, writable } from 'svelte/store';
import { getLocation, getTraffic } from '../daemon/api';
import { daemonBaseUrl } from '../daemon/connection';

export interface TrafficSample {
  ts: number;
  up: number;
  down: number;
  congestion?: number | null;
}

export interface Traffic {
  uplink: number | null;
  downlink: number | null;
  history: TrafficSample[];
}

export interface GeoLocation {
  lat: number;
  lon: number;
}

export interface Speed {
  up: number;
  down: number;
}

/** The number of samples the views show. */
export const HISTORY_LENGTH = 20;

const filler = (): TrafficSample => ({ ts: 0, up: 0, down: 0 });
const fillers = (n: number): TrafficSample[] => Array.from({ length: n }, filler);

export const uplink = writable<number | null>(null);
export const downlink = writable<number | null>(null);
export const history = writable<TrafficSample[]>([]);
export const currentSpeed = writable<Speed>({ up: 0, down: 0 });
export const userLocation = writable<GeoLocation | null>(null);

/** Pacing of the poll; tests shorten it. */
export const trafficTiming = { intervalMs: 1_000 };

// Every answer carries the generation it was asked in; a reset or a stop
// starts a new one, so answers of the previous server are dropped.
let generation = 0;
let issued = 0;
let applied = 0;

const isCount = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const speedOf = (v: unknown): number => (isCount(v) ? v : 0);

function sample(raw: unknown): TrafficSample {
  const s = raw !== null && typeof raw === 'object' ? (raw as Record<string, unknown>) : {};
  const out: TrafficSample = { ts: speedOf(s.ts), up: speedOf(s.up), down: speedOf(s.down) };
  if (isCount(s.congestion)) out.congestion = s.congestion;
  return out;
}

/** Puts one traffic answer into the stores. Answers without both counts change nothing. */
export function applyTraffic(answer: unknown): void {
  if (answer === null || typeof answer !== 'object') return;
  const a = answer as Record<string, unknown>;
  if (!isCount(a.uplink) || !isCount(a.downlink)) return;
  uplink.set(a.uplink);
  downlink.set(a.downlink);
  if (!Array.isArray(a.history) || a.history.length === 0) return;
  const samples = a.history.map(sample);
  const padded = samples.length < HISTORY_LENGTH ? [...fillers(HISTORY_LENGTH - samples.length), ...samples] : samples;
  history.set(padded);
  const last = padded[padded.length - 1]!;
  currentSpeed.set({ up: last.up, down: last.down });
}

/** Counts cleared, speeds zero, an empty chart. Answers still in flight are dropped. */
export function resetTraffic(): void {
  generation += 1;
  uplink.set(null);
  downlink.set(null);
  currentSpeed.set({ up: 0, down: 0 });
  history.set(fillers(HISTORY_LENGTH));
}

/** One traffic request. Never fails. */
export async function pollTraffic(): Promise<void> {
  const mine = generation;
  const number = ++issued;
  const base = daemonBaseUrl();
  let answer: unknown;
  try {
    answer = await getTraffic();
  } catch {
    return;
  }
  if (mine !== generation || number <= applied || daemonBaseUrl() !== base) return;
  applied = number;
  applyTraffic(answer);
}

export interface TrafficPoll {
  /** Follows the connection: polls while connected to a server, stops otherwise. */
  follow(connected: boolean, serverId: string | null | undefined): void;
  /** Ends the poll for good (the owner is gone). */
  stop(): void;
}

/**
 * The one-second traffic poll. A new server (or daemon host) resets the
 * stores and polls at once; a disconnect stops the poll and keeps the last
 * values on screen.
 */
export function createTrafficPoll(): TrafficPoll {
  let polled: string | null = null;
  let timer: ReturnType<typeof setInterval> | null = null;

  const halt = () => {
    if (timer !== null) clearInterval(timer);
    timer = null;
  };

  return {
    follow(connected, serverId) {
      const id = serverId === null || serverId === undefined || serverId === '' ? null : String(serverId);
      if (connected && id !== null) {
        const key = `${daemonBaseUrl()} ${id}`;
        if (key === polled) return;
        polled = key;
        halt();
        resetTraffic();
        void pollTraffic();
        timer = setInterval(() => void pollTraffic(), trafficTiming.intervalMs);
      } else if (polled !== null) {
        polled = null;
        halt();
        generation += 1;
      }
    },
    stop() {
      polled = null;
      halt();
      generation += 1;
    },
  };
}

let locationHost: string | null = null;
let locationRequest: Promise<void> | null = null;

function geoOf(answer: unknown): GeoLocation | null {
  if (answer === null || typeof answer !== 'object') return null;
  const { lat, lon } = answer as Record<string, unknown>;
  if (!isCount(lat) || !isCount(lon) || Math.abs(lat) > 90 || Math.abs(lon) > 180) return null;
  return { lat, lon };
}

/**
 * Loads the user's location, which is where the daemon's machine is: once
 * per daemon host. After one success later calls for the same host do
 * nothing; another host drops the location at once and asks the new host,
 * so the map never draws a route from a machine it is not controlling. A
 * failure leaves it null for a later call; an answer that arrives after the
 * host changed is dropped.
 */
export function loadUserLocation(): Promise<void> {
  const host = daemonBaseUrl();
  if (locationHost !== host) {
    locationHost = host;
    locationRequest = null;
    userLocation.set(null);
  }
  if (get(userLocation) !== null) return Promise.resolve();
  if (locationRequest !== null) return locationRequest;
  const request: Promise<void> = getLocation()
    .then((answer) => {
      const geo = geoOf(answer);
      if (geo !== null && locationHost === host && daemonBaseUrl() === host && get(userLocation) === null) {
        userLocation.set(geo);
      }
    })
    .catch(() => undefined)
    .finally(() => {
      if (locationRequest === request) locationRequest = null;
    });
  locationRequest = request;
  return request;
}
