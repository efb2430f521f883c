// The callsign database as the controls see it: plain values that follow the sync's version.
import { computed, onScopeDispose, shallowRef, type ComputedRef } from 'vue'
import type { Bilingual } from '../../log/types'
import type { ProfileSyncSettings } from '../profileSyncSettings'
import type { ProfileSync } from './profileSync'

export interface ProfileSyncView {
  settings: ComputedRef<Readonly<ProfileSyncSettings>>
  status: ComputedRef<Bilingual | null>
  busy: ComputedRef<boolean>
  hasKey: ComputedRef<boolean>
  canSync: ComputedRef<boolean>
}

export function useProfileSync(sync: ProfileSync): ProfileSyncView {
  const version = shallowRef(sync.version)
  onScopeDispose(sync.subscribe(() => (version.value = sync.version)))
  const follow = <T>(read: () => T): ComputedRef<T> =>
    computed(() => {
      void version.value
      return read()
    })
  return {
    settings: follow(() => sync.settings()),
    status: follow(() => sync.status()),
    busy: follow(() => sync.busy),
    hasKey: follow(() => sync.hasKey),
    canSync: follow(() => sync.canSync),
  }
}
