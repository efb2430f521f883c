// The built-in tables' reflectors as the console reads them: what the directory tests expect.
import { BUILT_IN_REFLECTORS } from './reflectorTables'
import { reflectorOf, type YsfReflector } from './ysfDirectory'

export const VERIFIED_YSF_REFLECTORS: readonly YsfReflector[] = BUILT_IN_REFLECTORS.ysfVerified.map(reflectorOf)
export const FALLBACK_YSF_DIRECTORY: readonly YsfReflector[] = BUILT_IN_REFLECTORS.ysfFallback.map(reflectorOf)
