// The progress screen's arithmetic: megabytes, the percentage, the speed and the time left. No
// page, no clock of its own: the caller passes the times, so the unit tests can too. The build
// joins this file into the one page script (dropping `export`), where main.js uses it.

export const BYTES_PER_MB = 1048576;
// Speed is averaged over the last few seconds and shown once a second of data is in. After a
// second without an event it is measured up to now, so a stall slows it down instead of freezing
// the last speed; after five seconds without a new byte the page says it is waiting.
export const RATE_WINDOW_MS = 5000;
export const RATE_MIN_SPAN_MS = 1000;
export const RATE_STALL_MS = 1000;
export const WAITING_MS = 5000;

// One decimal place, ties up; integer arithmetic so that 0.25 MB reads 0.3.
export function megabytes(bytes) {
  const tenths = Math.floor((bytes * 10) / BYTES_PER_MB + 0.5);
  return `${Math.floor(tenths / 10)}.${tenths % 10}`;
}

// Whole percent, a half up; null when the total is unknown.
export function percentOf(done, total) {
  return total === 0 ? null : Math.floor((done * 100) / total + 0.5);
}

export function speedText(bytesPerSecond) {
  if (bytesPerSecond >= BYTES_PER_MB) return `${(bytesPerSecond / BYTES_PER_MB).toFixed(1)} MB/s`;
  return `${Math.round(bytesPerSecond / 1024)} KB/s`;
}

export function timeLeftText(seconds) {
  if (seconds < 57.5) return `about ${seconds < 10 ? Math.ceil(seconds) : Math.round(seconds / 5) * 5} s left`;
  const minutes = Math.round(seconds / 60);
  if (minutes < 60) return `about ${minutes} min left`;
  return `about ${Math.floor(minutes / 60)} h ${minutes % 60} min left`;
}

// Byte counts as they arrive, read as a speed. `read` answers null while there is too little to
// go on, { waiting: true } after WAITING_MS without a new byte, else the speed in bytes per
// second and the seconds left (null when the total is unknown or nothing moves).
export class RateMeter {
  constructor(startedAt) {
    this.samples = [];
    this.done = 0;
    this.total = 0;
    this.lastByteAt = startedAt;
  }

  // An event without a new byte is no sample: it would hide the pause it falls in.
  add(at, done, total) {
    this.done = done;
    this.total = total;
    const last = this.samples[this.samples.length - 1];
    if (last && done <= last.done) return;
    if (last) this.lastByteAt = at;
    this.samples.push({ at, done });
  }

  read(now) {
    const { samples } = this;
    if (samples.length === 0) return null;
    if (now - this.lastByteAt >= WAITING_MS) return { waiting: true };
    // One sample older than the window stays, to measure across a long pause.
    while (samples.length > 1 && samples[1].at <= now - RATE_WINDOW_MS) samples.shift();
    const last = samples[samples.length - 1];
    // Samples before a pause say nothing of the speed now, once there is a second of data since;
    // until then the speed is measured across the pause, so numbers show with the first byte.
    let from = 0;
    for (let i = samples.length - 1; i > 0; i--) {
      if (samples[i].at - samples[i - 1].at > RATE_STALL_MS) {
        from = last.at - samples[i].at >= RATE_MIN_SPAN_MS ? i : i - 1;
        break;
      }
    }
    const first = samples[from];
    const end = now - last.at > RATE_STALL_MS ? now : last.at;
    if (end - first.at < RATE_MIN_SPAN_MS) return null;
    const bytesPerSecond = ((last.done - first.done) * 1000) / (end - first.at);
    const moving = this.total > 0 && bytesPerSecond > 0 && last.done < this.total;
    return { bytesPerSecond, secondsLeft: moving ? (this.total - last.done) / bytesPerSecond : null };
  }
}
