// Seeded data for the daemon stand-in: the server list, the user's location
// and the small random draws the rest of the simulator makes. Everything here
// depends only on the seed, so two runs with the same seed see the same world.

/** mulberry32: small, fast and good enough for believable test data. */
export function makeRandom(seed) {
  let a = hashSeed(seed) >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return {
    next,
    int: (lo, hi) => lo + Math.floor(next() * (hi - lo + 1)),
    range: (lo, hi) => lo + next() * (hi - lo),
    chance: (p) => next() < p,
    pick: (list) => list[Math.floor(next() * list.length)],
    hex: (n) => {
      let s = '';
      for (let i = 0; i < n; i++) s += Math.floor(next() * 16).toString(16);
      return s;
    },
  };
}

function hashSeed(seed) {
  const text = String(seed);
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 16777619);
  }
  return h;
}

// code, weight (share of the server list), cities as [name, lat, lon]
export const COUNTRIES = [
  ['US', 14, [['New York', 40.71, -74.01], ['Los Angeles', 34.05, -118.24], ['Chicago', 41.88, -87.63], ['Dallas', 32.78, -96.8], ['Miami', 25.76, -80.19], ['Seattle', 47.61, -122.33], ['San Jose', 37.34, -121.89], ['Atlanta', 33.75, -84.39], ['Ashburn', 39.04, -77.49]]],
  ['CA', 3, [['Toronto', 43.65, -79.38], ['Vancouver', 49.28, -123.12], ['Montreal', 45.5, -73.57]]],
  ['MX', 1, [['Mexico City', 19.43, -99.13]]],
  ['BR', 2, [['Sao Paulo', -23.55, -46.63], ['Rio de Janeiro', -22.91, -43.17]]],
  ['AR', 1, [['Buenos Aires', -34.6, -58.38]]],
  ['CL', 1, [['Santiago', -33.45, -70.67]]],
  ['CO', 1, [['Bogota', 4.71, -74.07]]],
  ['PE', 1, [['Lima', -12.05, -77.04]]],
  ['GB', 6, [['London', 51.51, -0.13], ['Manchester', 53.48, -2.24]]],
  ['IE', 1, [['Dublin', 53.35, -6.26]]],
  ['FR', 4, [['Paris', 48.86, 2.35], ['Marseille', 43.3, 5.37]]],
  ['DE', 6, [['Frankfurt', 50.11, 8.68], ['Berlin', 52.52, 13.4], ['Munich', 48.14, 11.58]]],
  ['NL', 4, [['Amsterdam', 52.37, 4.9]]],
  ['BE', 1, [['Brussels', 50.85, 4.35]]],
  ['CH', 2, [['Zurich', 47.38, 8.54]]],
  ['AT', 1, [['Vienna', 48.21, 16.37]]],
  ['IT', 2, [['Milan', 45.46, 9.19], ['Rome', 41.9, 12.5]]],
  ['ES', 2, [['Madrid', 40.42, -3.7], ['Barcelona', 41.39, 2.17]]],
  ['PT', 1, [['Lisbon', 38.72, -9.14]]],
  ['SE', 2, [['Stockholm', 59.33, 18.07]]],
  ['NO', 1, [['Oslo', 59.91, 10.75]]],
  ['DK', 1, [['Copenhagen', 55.68, 12.57]]],
  ['FI', 1, [['Helsinki', 60.17, 24.94]]],
  ['PL', 2, [['Warsaw', 52.23, 21.01]]],
  ['CZ', 1, [['Prague', 50.08, 14.44]]],
  ['HU', 1, [['Budapest', 47.5, 19.04]]],
  ['RO', 1, [['Bucharest', 44.43, 26.1]]],
  ['BG', 1, [['Sofia', 42.7, 23.32]]],
  ['GR', 1, [['Athens', 37.98, 23.73]]],
  ['TR', 1, [['Istanbul', 41.01, 28.98]]],
  ['UA', 1, [['Kyiv', 50.45, 30.52]]],
  ['IL', 1, [['Tel Aviv', 32.09, 34.78]]],
  ['AE', 1, [['Dubai', 25.2, 55.27]]],
  ['IN', 2, [['Mumbai', 19.08, 72.88], ['Bangalore', 12.97, 77.59]]],
  ['SG', 6, [['Singapore', 1.35, 103.82]]],
  ['MY', 1, [['Kuala Lumpur', 3.14, 101.69]]],
  ['TH', 1, [['Bangkok', 13.76, 100.5]]],
  ['VN', 1, [['Ho Chi Minh City', 10.82, 106.63]]],
  ['ID', 1, [['Jakarta', -6.21, 106.85]]],
  ['PH', 1, [['Manila', 14.6, 120.98]]],
  ['HK', 6, [['Hong Kong', 22.32, 114.17]]],
  ['TW', 3, [['Taipei', 25.03, 121.57]]],
  ['JP', 8, [['Tokyo', 35.68, 139.69], ['Osaka', 34.69, 135.5]]],
  ['KR', 3, [['Seoul', 37.57, 126.98]]],
  ['AU', 3, [['Sydney', -33.87, 151.21], ['Melbourne', -37.81, 144.96], ['Perth', -31.95, 115.86]]],
  ['NZ', 1, [['Auckland', -36.85, 174.76]]],
  ['ZA', 1, [['Johannesburg', -26.2, 28.05]]],
  ['EG', 1, [['Cairo', 30.04, 31.24]]],
  ['NG', 1, [['Lagos', 6.52, 3.38]]],
  ['KE', 1, [['Nairobi', -1.29, 36.82]]],
];

export const EU_COUNTRIES = new Set([
  'IE', 'FR', 'DE', 'NL', 'BE', 'AT', 'IT', 'ES', 'PT', 'SE', 'DK', 'FI', 'PL', 'CZ', 'HU', 'RO', 'BG', 'GR',
]);

const USER_LOCATIONS = [
  { city: 'Berlin', country: 'DE', lat: 52.52, lon: 13.4, ipv4: '203.0.113.57' },
  { city: 'Chicago', country: 'US', lat: 41.88, lon: -87.63, ipv4: '198.51.100.77' },
  { city: 'Shanghai', country: 'CN', lat: 31.23, lon: 121.47, ipv4: '203.0.113.148' },
  { city: 'Sydney', country: 'AU', lat: -33.87, lon: 151.21, ipv4: '198.51.100.12' },
];

const GIB = 1024 ** 3;

export function distanceKm(lat1, lon1, lat2, lon2) {
  const rad = Math.PI / 180;
  const dLat = (lat2 - lat1) * rad;
  const dLon = (lon2 - lon1) * rad;
  const h = Math.sin(dLat / 2) ** 2 + Math.cos(lat1 * rad) * Math.cos(lat2 * rad) * Math.sin(dLon / 2) ** 2;
  return 2 * 6371 * Math.asin(Math.min(1, Math.sqrt(h)));
}

export function pickUserLocation(rand) {
  return { ...rand.pick(USER_LOCATIONS) };
}

function cityCode(city) {
  return city.toLowerCase().replace(/[^a-z]/g, '').slice(0, 3);
}

/** Split `total` over the countries by weight, at least one server each. */
function allocate(total, rand) {
  const weightSum = COUNTRIES.reduce((s, c) => s + c[1], 0);
  const counts = COUNTRIES.map((c) => Math.max(1, Math.floor((total * c[1]) / weightSum)));
  let left = total - counts.reduce((s, n) => s + n, 0);
  while (left > 0) {
    counts[Math.floor(rand.next() * counts.length)] += 1;
    left--;
  }
  while (left < 0) {
    const i = Math.floor(rand.next() * counts.length);
    if (counts[i] > 1) {
      counts[i] -= 1;
      left++;
    }
  }
  return counts;
}

/**
 * The daemon's server list. Each server also carries the private fields
 * `base_latency` (what a ping measures, before jitter) and `down` (never
 * answers a ping), which the answer strips.
 */
export function makeServers(count, rand, user) {
  // One server per country at least, plus the home node below.
  const total = Math.max(COUNTRIES.length + 1, count);
  const counts = allocate(total - 1, rand);
  const servers = [];
  COUNTRIES.forEach(([country, , cities], ci) => {
    const perCity = new Map();
    for (let i = 0; i < counts[ci]; i++) {
      const [city, lat, lon] = cities[i % cities.length];
      const n = (perCity.get(city) ?? 0) + 1;
      perCity.set(city, n);
      const nn = String(n).padStart(2, '0');
      const elite = rand.chance(0.1);
      const limited = !elite && rand.chance(0.06);
      const limit = limited ? rand.pick([5, 10, 20]) * GIB : 0;
      const km = distanceKm(user.lat, user.lon, lat, lon);
      servers.push({
        id: `${country.toLowerCase()}-${cityCode(city)}-${nn}`,
        name: elite ? `${city} Elite ${nn}` : `${city} ${nn}`,
        country,
        city,
        lat: round(lat + rand.range(-0.12, 0.12), 4),
        lon: round(lon + rand.range(-0.12, 0.12), 4),
        load: rand.int(4, 96),
        protocol: rand.pick(['vless-reality', 'trojan', 'hysteria2', 'shadowsocks-2022']),
        is_premium: elite || rand.chance(0.3),
        is_elite: elite,
        is_favorite: false,
        is_home_node: false,
        download_limit: limit,
        bytes_downloaded: limited ? Math.floor(rand.range(0, 0.9) * limit) : 0,
        base_latency: Math.round(8 + km / 95 + rand.range(0, 25)),
        down: rand.chance(0.04),
      });
    }
  });
  // One of the user's own devices shares its connection as a home node.
  servers.push({
    id: 'home-node-1',
    name: 'Home (Living room NAS)',
    country: user.country,
    city: user.city,
    lat: user.lat,
    lon: user.lon,
    load: 3,
    protocol: 'home',
    is_premium: false,
    is_elite: false,
    is_favorite: false,
    is_home_node: true,
    download_limit: 0,
    bytes_downloaded: 0,
    base_latency: 6,
    down: false,
  });
  // A few starred ones so that the favourites filter has something to show.
  const candidates = servers.filter((s) => !s.down && !s.is_home_node);
  for (let i = 0; i < 3 && candidates.length; i++) {
    candidates.splice(Math.floor(rand.next() * candidates.length), 1)[0].is_favorite = true;
  }
  return servers;
}

export function publicServer(s) {
  const { base_latency: _b, down: _d, ...rest } = s;
  return rest;
}

export function round(x, digits) {
  const f = 10 ** digits;
  return Math.round(x * f) / f;
}

/** Log time stamp as the daemon writes it: 2026/12/17 10:04:05.123456 */
export function logStamp(ms) {
  const d = new Date(ms);
  const p = (n, w = 2) => String(n).padStart(w, '0');
  return (
    `${d.getUTCFullYear()}/${p(d.getUTCMonth() + 1)}/${p(d.getUTCDate())} ` +
    `${p(d.getUTCHours())}:${p(d.getUTCMinutes())}:${p(d.getUTCSeconds())}.${p(d.getUTCMilliseconds(), 3)}` +
    `${p(Math.floor((ms % 1) * 1000), 3)}`
  );
}

export const SITES = [
  'www.google.com', 'api.github.com', 'www.youtube.com', 'i.ytimg.com', 'www.wikipedia.org',
  'cdn.discordapp.com', 'open.spotify.com', 'www.reddit.com', 'news.ycombinator.com',
  'api.openai.com', 'www.netflix.com', 'fonts.gstatic.com', 'ads.doubleclick.net',
  'www.bbc.co.uk', 'time.apple.com', 'update.googleapis.com', 'www.baidu.com', 'www.qq.com',
  'weixin.qq.com', 'www.bilibili.com', 'telemetry.example-tracker.com', 'www.nytimes.com',
];
