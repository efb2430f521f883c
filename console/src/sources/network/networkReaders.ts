// What the network readers (BrandMeister, YSF, D-Star) need from the console, in one place for the
// reader list.
import type { BrandmeisterReaderDeps } from './brandmeisterReader'
import type { DstarReaderDeps, YsfReaderDeps } from './dashboardReaders'

export type NetworkReaderDeps = Omit<BrandmeisterReaderDeps, 'now'> & Omit<YsfReaderDeps, 'now'> & Omit<DstarReaderDeps, 'now'>
