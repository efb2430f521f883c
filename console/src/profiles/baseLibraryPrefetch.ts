// The first thing the console's script does: start the library worker, so the base library is
// fetched and read while the rest of the script runs, the store opens and the form is drawn.
// The profile store takes this load over when its merge comes at start-up.
import { fetchText } from '../platform/fetchText'
import { browserBaseLibrary } from './baseLibrarySource'

export const startupLibrary = browserBaseLibrary(fetchText, window.location.href)
startupLibrary.prefetch()
