import { describe, expect, it } from 'vitest';
import { MAX_PARSED_LENGTH, createLineCache, parseLogLine, type LogRow } from './parseLogLine';

/** A row as "text|class" pieces, classless pieces as their text. */
const pieces = (row: LogRow) => row.segments.map((s) => (s.cls ? `${s.text}|${s.cls}` : s.text));
const T = '2025/01/02 03:04:05.678901';

describe('parseLogLine', () => {
  const cases: Array<[string, string, Array<{ cont: boolean; pieces: string[] }>]> = [
    [
      'a level line: time, level, rest',
      `${T} [Warning] slow start`,
      [{ cont: false, pieces: ['03:04:05.678|ts', '  ', '[Warning]|warn', '  ', 'slow start'] }],
    ],
    ...(
      [
        ['Info', 'info'],
        ['Error', 'err'],
        ['Debug', 'dim'],
      ] as const
    ).map(([level, cls]): [string, string, Array<{ cont: boolean; pieces: string[] }>] => [
      `the level ${level}`,
      `${T} [${level}]x`,
      [{ cont: false, pieces: ['03:04:05.678|ts', '  ', `[${level}]|${cls}`, '  ', 'x'] }],
    ]),
    [
      'a level in another case is an ordinary message',
      `${T} [warning] quiet`,
      [{ cont: false, pieces: ['03:04:05.678|ts', '  ', '[warning] quiet'] }],
    ],
    [
      'a connection line: two rows with protocol, addresses and the route',
      `${T} from tcp:10.0.0.2:51234 accepted tcp:203.0.113.7:443 [tun -> proxy-jp1]`,
      [
        { cont: false, pieces: ['03:04:05.678|ts', '  ', 'tcp|proto-tcp', '  ', '10.0.0.2:51234|addr'] },
        {
          cont: true,
          pieces: ['→ |arrow', '203.0.113.7:443|addr', '  ', '[|bracket', 'tun|tag-tun', ' → |arrow', 'proxy-jp1|tag-proxy', ']|bracket'],
        },
      ],
    ],
    [
      'udp, hosts that hold ":", and every route class',
      `${T} from udp:fe80::1:5353 accepted tcp:ff02::fb:53 [socks-in->http-x -> api  ->direct->block->blocked->dns-out->proxy->other]`,
      [
        { cont: false, pieces: ['03:04:05.678|ts', '  ', 'udp|proto-udp', '  ', 'fe80::1:5353|addr'] },
        {
          cont: true,
          pieces: [
            '→ |arrow', 'ff02::fb:53|addr', '  ', '[|bracket',
            'socks-in|tag-socks', ' → |arrow', 'http-x|tag-http', ' → |arrow', 'api|tag-api', ' → |arrow', 'direct|tag-direct',
            ' → |arrow', 'block|tag-block', ' → |arrow', 'blocked|tag-block', ' → |arrow', 'dns-out|tag-dns',
            ' → |arrow', 'proxy|tag-proxy', ' → |arrow', 'other|tag-other', ']|bracket',
          ],
        },
      ],
    ],
    [
      'route classes are case-sensitive and a one-part route has no arrow',
      `${T} from tcp:a:1 accepted tcp:b:2 [Direct]`,
      [
        { cont: false, pieces: ['03:04:05.678|ts', '  ', 'tcp|proto-tcp', '  ', 'a:1|addr'] },
        { cont: true, pieces: ['→ |arrow', 'b:2|addr', '  ', '[|bracket', 'Direct|tag-other', ']|bracket'] },
      ],
    ],
    [
      'a connection line with something after the route is an ordinary message',
      `${T} from tcp:a:1 accepted tcp:b:2 [tun] late`,
      [{ cont: false, pieces: ['03:04:05.678|ts', '  ', 'from tcp:a:1 accepted tcp:b:2 [tun] late'] }],
    ],
    [
      'a port that is not digits is no connection line',
      `${T} from tcp:a:http accepted tcp:b:2 [tun]`,
      [{ cont: false, pieces: ['03:04:05.678|ts', '  ', 'from tcp:a:http accepted tcp:b:2 [tun]'] }],
    ],
    [
      'an empty route is no connection line',
      `${T} from tcp:a:1 accepted tcp:b:2 []`,
      [{ cont: false, pieces: ['03:04:05.678|ts', '  ', 'from tcp:a:1 accepted tcp:b:2 []'] }],
    ],
    [
      'the AI-routing line: "ai:" and both halves in the tone of the text',
      `${T} [qeld] ai: chat.example.com → tunnel (probe failed)`,
      [
        {
          cont: false,
          pieces: ['03:04:05.678|ts', '  ', '[qeld]|tag', ' ', 'ai:|ai', ' ', 'chat.example.com |err', '→|arrow', ' tunnel (probe failed)|err'],
        },
      ],
    ],
    [
      'an ai: line without an arrow',
      `${T} [qeld] ai:   learned routes loaded`,
      [{ cont: false, pieces: ['03:04:05.678|ts', '  ', '[qeld]|tag', ' ', 'ai:|ai', ' ', 'learned routes loaded'] }],
    ],
    [
      'a daemon line that reads reconnected is ok',
      `${T} [qeld]   reconnected  `,
      [{ cont: false, pieces: ['03:04:05.678|ts', '  ', '[qeld]|tag', ' ', 'reconnected|ok'] }],
    ],
    [
      'disconnected matches no whole word',
      `${T} [qeld] disconnected`,
      [{ cont: false, pieces: ['03:04:05.678|ts', '  ', '[qeld]|tag', ' ', 'disconnected'] }],
    ],
    [
      'a home line that retries is a warning',
      `${T} [home] retrying in 5s`,
      [{ cont: false, pieces: ['03:04:05.678|ts', '  ', '[home]|tag', ' ', 'retrying in 5s|warn'] }],
    ],
    [
      'errors win over warnings and case is ignored',
      `${T} [home] TIMEOUT: peer Can't be reached`,
      [{ cont: false, pieces: ['03:04:05.678|ts', '  ', '[home]|tag', ' ', "TIMEOUT: peer Can't be reached|err"] }],
    ],
    [
      'an empty message after the time',
      `${T} `,
      [{ cont: false, pieces: ['03:04:05.678|ts', '  ', ''] }],
    ],
    [
      'exactly three digits of fraction and a tab before the message',
      '2025/01/02 03:04:05.678\tplain words',
      [{ cont: false, pieces: ['03:04:05.678|ts', '  ', 'plain words'] }],
    ],
  ];

  it.each(cases)('%s', (_name, line, rows) => {
    const parsed = parseLogLine(line);
    expect(parsed.raw).toBe(line);
    expect(parsed.rows.map((r) => ({ cont: r.cont, pieces: pieces(r) }))).toEqual(rows);
  });

  it.each([
    ['no date and time', 'panic: runtime error'],
    ['a date without the time', '2025/01/02 [Info] x'],
    ['two digits of fraction', '2025/01/02 03:04:05.67 [Info] x'],
    ['no white space after the time', '2025/01/02 03:04:05.678[Info] x'],
    ['an empty line', ''],
  ])('shows a line with %s whole, without colours', (_name, line) => {
    expect(parseLogLine(line)).toEqual({ raw: line, rows: [{ cont: false, segments: [{ text: line, cls: null }] }] });
  });

  it('shows a line over the length limit unparsed', () => {
    const line = `${T} [Error] ${'x'.repeat(MAX_PARSED_LENGTH)}`;
    expect(parseLogLine(line).rows).toEqual([{ cont: false, segments: [{ text: line, cls: null }] }]);
  });

  it('keeps its time in proportion to the length of hostile lines', () => {
    const hostile = [
      `${T} from tcp:${':1'.repeat(4000)} accepted`,
      `${T} from tcp:a:1 accepted tcp:b:2 [${' '.repeat(8000)}x`,
      `${T} from tcp:a:1 accepted tcp:${'b:'.repeat(4000)}2 [${'-> '.repeat(1300)}]`,
      `${T} [qeld] ${'can'.repeat(2700)}`,
      `${T} ${' '.repeat(8100)}`,
    ];
    const started = performance.now();
    for (let i = 0; i < 20; i++) for (const line of hostile) parseLogLine(line);
    // Twenty rounds of 8 KB lines; a quadratic scan would take seconds.
    expect(performance.now() - started).toBeLessThan(2000);
  });
});

describe('createLineCache', () => {
  it('parses a line once while it is seen lately, and forgets lines past its size', () => {
    const parse = createLineCache(3);
    const a = `${T} [qeld] ready`;
    const b = `${T} [home] stale`;
    const first = parse(a);
    expect(parse(a)).toBe(first);
    expect(parse(b).rows[0].segments[4]).toEqual({ text: 'stale', cls: 'warn' });
    for (const n of [1, 2, 3, 4, 5, 6]) parse(`${T} [Info] ${n}`);
    expect(parse(a)).not.toBe(first);
    expect(parse(a)).toEqual(first);
  });
});
