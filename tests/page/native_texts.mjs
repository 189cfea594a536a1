// The native error texts whose words the page's advice rules (ui/main.js, ADVICE) look for.
// native_texts.test.mjs checks every entry against the native sources, so a message changed there
// fails until it is changed here too; the page's advice cases build their errors only from this
// list, so the changed text then meets the rules it has to match.
//
// text: the message as the native side builds it, `{}` where it fills in a value.
// literals: the string literals of the native source that make it up, when the `{}` split does
//   not give them (a word chosen at run time).
// arrivesWith: a text the native side of another branch adds; until it is in the sources its
//   check is skipped (and fails once it is there, so this mark goes).
export const NATIVE_TEXTS = [
  { text: 'installation cancelled' },
  { text: 'remove previous version (is Kelp Studio running?)' },
  { text: 'not enough disk space in {}: {} needed, {} available' },
  { text: 'not enough disk space in {}: {} files needed, {} available' },
  { text: 'not enough disk space in the temporary folder {} on the disk {}: {} needed, {} available' },
  { text: 'cannot write to {}' },
  { text: 'cannot create the install folder {}' },
  { text: 'cannot use the temporary folder {}' },
  { text: '{} is not an app bundle' },
  { text: '{} appeared while installing; try again' },
  { text: 'code signature check failed' },
  { text: 'code signature check took too long' },
  { text: 'the downloaded {} is not a complete app' },
  { text: 'the downloaded {} cannot run on this Mac' },
  { text: '{} is built for {}, which {} cannot run' },
  { text: 'an Apple silicon Mac without Rosetta' },
  { text: 'another installation of Kelp Studio is running in {}; try again when it has finished' },
  { text: '{} is {}, not a lock file; remove it, then try again' },
  { text: "cannot start the copy tool's guard {}", literals: ['cannot start ', "the copy tool's guard"] },
  { text: "cannot start the code-signature check's guard {}", literals: ['cannot start ', "the code-signature check's guard"] },
  { text: 'archive entries `{}` and `{}` differ only in case, which the file system of `{}` does not tell apart',
    literals: ['archive entries `', '` and `', '` differ only in case, which the file ', 'system of `', '` does not tell apart'] },
  { text: 'copying into {} failed' },
  { text: 'no build for {}' },
  { text: 'Version {} has no build for this system ({}).' },
  { text: 'cannot reach {}' },
  { text: 'no answer from {}' },
  { text: 'the server did not answer within {} seconds' },
  { text: 'error sending request for url ({})' },
  { text: 'connection stalled: no data received for {} seconds' },
  { text: 'download too slow: less than {} in {} seconds' },
  { text: 'download interrupted' },
  { text: 'request or response body error' },
  { text: 'error following redirect for url ({})' },
  { text: 'HTTP status client error ({} {}) for url ({})', literals: ['HTTP status ', 'client', ' error (', ') for url ('] },
  { text: 'HTTP status server error ({} {}) for url ({})', literals: ['HTTP status ', 'server', ' error (', ') for url ('] },
  { text: 'invalid release manifest' },
  { text: 'error decoding response body' },
  { text: 'No release has been published yet.' },
  { text: 'Signature check failed: the download is not an official Kelp Studio build.' },
  { text: 'bad signature: {}' },
  { text: 'bad public key: {}' },
  { text: 'Invalid encoding in minisign data' },
  { text: 'This signature algorithm is not supported by this implementation' },
  { text: '{} (os error {})' },
];

// The system's descriptions and numbers of the errors the rules name, checked against this
// system's C library (macOS words EDQUOT "Disc quota exceeded", number 69; the rules accept both).
export const SYSTEM_TEXTS = [
  { errno: 'ENOSPC', number: 28, text: 'No space left on device' },
  { errno: 'EDQUOT', number: 122, text: 'Disk quota exceeded' },
  { errno: 'EACCES', number: 13, text: 'Permission denied' },
  { errno: 'EROFS', number: 30, text: 'Read-only file system' },
  { errno: 'EPERM', number: 1, text: 'Operation not permitted' },
  { errno: 'EBUSY', number: 16, text: 'Device or resource busy' },
];

// The native text `template` (which must be listed above) with its `{}` filled by `values`.
export function nativeText(template, ...values) {
  if (!NATIVE_TEXTS.some((t) => t.text === template)) throw new Error(`not a listed native text: ${template}`);
  const pieces = template.split('{}');
  if (pieces.length - 1 !== values.length) throw new Error(`${template} takes ${pieces.length - 1} values`);
  return pieces.reduce((out, piece, i) => out + values[i - 1] + piece);
}

// The system's error `errno` as the native side words it.
export function osError(errno) {
  const listed = SYSTEM_TEXTS.find((t) => t.errno === errno);
  if (!listed) throw new Error(`not a listed system error: ${errno}`);
  return nativeText('{} (os error {})', listed.text, listed.number);
}
