// Writes the synthetic base library (see gen-synthetic-library.ts) to a file, by default under
// the git-ignored .cache/; never into the console's public files.
//
//   npx vite-node scripts/gen-synthetic-profiles.ts [output path] [profile count]
import { mkdirSync, writeFileSync } from 'node:fs'
import { dirname, resolve } from 'node:path'
import { SYNTHETIC_OUTPUT, SYNTHETIC_PROFILE_COUNT, syntheticLibraryText } from './gen-synthetic-library'

// vite-node hands the script's own arguments on from the third place.
const args = process.argv.slice(2)
const out = resolve(args[0] ?? SYNTHETIC_OUTPUT)
const count = args[1] !== undefined ? Number(args[1]) : SYNTHETIC_PROFILE_COUNT
if (!Number.isInteger(count) || count < 0) {
  console.error(`not a profile count: ${args[1]}`)
  process.exit(1)
}
const text = syntheticLibraryText(count)
mkdirSync(dirname(out), { recursive: true })
writeFileSync(out, text)
console.log(`wrote ${count} synthetic profiles, ${(Buffer.byteLength(text) / 1e6).toFixed(2)} MB, to ${out}`)
