// The progress screen's arithmetic (ui/rate.js), without a browser.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { megabytes, percentOf, speedText, timeLeftText, RateMeter, BYTES_PER_MB as MB } from '../../ui/rate.js';

describe('figures', () => {
  test('megabytes: one decimal place, ties up', () => {
    const cases = [
      [0, '0.0'], [52428, '0.0'], [52429, '0.1'], [262144, '0.3'], [MB, '1.0'],
      [12897485, '12.3'], [47815066, '45.6'], [10 * MB - 52429, '9.9'], [10 * MB - 52428, '10.0'], [536870912, '512.0'],
    ];
    for (const [bytes, shown] of cases) assert.equal(megabytes(bytes), shown, `${bytes} bytes`);
  });

  test('percent: whole, a half up, none without a total, over 100 kept', () => {
    const cases = [[0, 100, 0], [1, 200, 1], [1, 201, 0], [131072, MB, 13], [3 * MB, 2 * MB, 150], [5, 0, null]];
    for (const [done, total, percent] of cases) assert.equal(percentOf(done, total), percent, `${done} of ${total}`);
  });

  test('speed: KB/s below a megabyte a second, MB/s with one decimal above', () => {
    const cases = [[0, '0 KB/s'], [511, '0 KB/s'], [512, '1 KB/s'], [0.5 * MB, '512 KB/s'], [MB - 1, '1024 KB/s'], [MB, '1.0 MB/s'], [12.44 * MB, '12.4 MB/s']];
    for (const [rate, shown] of cases) assert.equal(speedText(rate), shown, `${rate} B/s`);
  });

  test('time left: whole seconds under ten, fives under a minute, then minutes and hours', () => {
    const cases = [
      [0.2, 'about 1 s left'], [9.01, 'about 10 s left'], [10, 'about 10 s left'], [12.4, 'about 10 s left'],
      [12.5, 'about 15 s left'], [29.3, 'about 30 s left'], [57.4, 'about 55 s left'], [57.5, 'about 1 min left'],
      [89, 'about 1 min left'], [90, 'about 2 min left'], [3569, 'about 59 min left'], [3570, 'about 1 h 0 min left'],
      [7385, 'about 2 h 3 min left'],
    ];
    for (const [seconds, shown] of cases) assert.equal(timeLeftText(seconds), shown, `${seconds} s`);
  });
});

describe('rate meter', () => {
  // Samples every 100 ms at `rate` bytes a second from `at`; returns the time and count reached.
  function feed(meter, { at, done, seconds, rate, total = 0 }) {
    for (let i = 1; i <= seconds * 10; i++) meter.add(at + i * 100, done + (rate * i) / 10, total);
    return { at: at + seconds * 1000, done: done + rate * seconds };
  }

  test('nothing before a second of data, then the speed and the time left', () => {
    const meter = new RateMeter(0);
    assert.equal(meter.read(0), null);
    meter.add(0, 0, 100 * MB);
    let now = feed(meter, { at: 0, done: 0, seconds: 0.9, rate: 4 * MB, total: 100 * MB });
    assert.equal(meter.read(now.at), null);
    now = feed(meter, { ...now, seconds: 1.1, rate: 4 * MB, total: 100 * MB });
    const reading = meter.read(now.at);
    assert.ok(Math.abs(reading.bytesPerSecond - 4 * MB) < 1, `${reading.bytesPerSecond}`);
    assert.ok(Math.abs(reading.secondsLeft - 23) < 0.01, `${reading.secondsLeft}`);
  });

  test('the speed follows a change within the window and forgets what came before it', () => {
    const meter = new RateMeter(0);
    meter.add(0, 0, 0);
    let now = feed(meter, { at: 0, done: 0, seconds: 10, rate: 8 * MB });
    now = feed(meter, { ...now, seconds: 2.5, rate: 2 * MB });
    const halfway = meter.read(now.at).bytesPerSecond;
    assert.ok(halfway > 2 * MB && halfway < 8 * MB, `between the two speeds: ${halfway}`);
    now = feed(meter, { ...now, seconds: 5, rate: 2 * MB });
    assert.ok(Math.abs(meter.read(now.at).bytesPerSecond - 2 * MB) < 1);
    assert.equal(meter.read(now.at).secondsLeft, null, 'no time left without a total');
  });

  test('a stall slows the speed, then says it is waiting; the next byte brings numbers back', () => {
    const meter = new RateMeter(0);
    meter.add(0, 0, 100 * MB);
    const now = feed(meter, { at: 0, done: 0, seconds: 3, rate: 4 * MB, total: 100 * MB });
    const speeds = [0, 1000, 2000, 4900].map((quiet) => meter.read(now.at + quiet).bytesPerSecond);
    assert.ok(speeds[0] > speeds[2] && speeds[2] > speeds[3] && speeds[3] > 0, `slowing: ${speeds}`);
    assert.deepEqual(meter.read(now.at + 5000), { waiting: true });
    // Events that bring no new byte do not count as data.
    meter.add(now.at + 5500, now.done, 100 * MB);
    assert.deepEqual(meter.read(now.at + 5600), { waiting: true });
    meter.add(now.at + 6000, now.done + MB, 100 * MB);
    const back = meter.read(now.at + 6000);
    // Measured across the pause until a second of new data is in.
    assert.ok(back.bytesPerSecond > 0 && back.bytesPerSecond < MB, `${back.bytesPerSecond}`);
    feed(meter, { at: now.at + 6000, done: now.done + MB, seconds: 2, rate: 3 * MB, total: 100 * MB });
    assert.ok(Math.abs(meter.read(now.at + 8000).bytesPerSecond - 3 * MB) < 1);
  });

  test('a download that never sends a byte is waiting after five seconds', () => {
    const meter = new RateMeter(1000);
    meter.add(1000, 0, 10 * MB);
    assert.equal(meter.read(1900), null);
    assert.equal(meter.read(5900).bytesPerSecond, 0);
    assert.deepEqual(meter.read(6000), { waiting: true });
  });

  test('nothing left to wait for at or past the total', () => {
    const meter = new RateMeter(0);
    meter.add(0, 0, MB);
    feed(meter, { at: 0, done: 0, seconds: 2, rate: MB, total: MB });
    const reading = meter.read(2000);
    assert.equal(reading.secondsLeft, null);
    assert.ok(reading.bytesPerSecond > 0);
  });
});
