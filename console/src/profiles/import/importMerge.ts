// Past contacts into profiles, by the store's own merge rules. The contacts of one station are
// folded oldest first with the incoming values preferred, so its newest values lead; the result
// then meets the stored profile, and whichever is newer is preferred there: an older import never
// displaces what the operator logged later.
import { mergeUnder, sameListsAndValues, type StationProfile } from './importProfile'
import { timeValue, type ImportedContact } from './contact'

export interface ImportedStation {
  profile: StationProfile
  /** Distinct contacts behind it. */
  contacts: number
}

/** Folds contacts by callsign. A contact read twice (the same station at the same minute) counts once. */
export function foldContacts(contacts: readonly ImportedContact[], now: string): Map<string, ImportedStation> {
  const byCallsign = new Map<string, ImportedContact[]>()
  for (const contact of contacts) {
    const list = byCallsign.get(contact.callsign)
    if (list) list.push(contact)
    else byCallsign.set(contact.callsign, [contact])
  }
  const stations = new Map<string, ImportedStation>()
  for (const [callsign, list] of byCallsign) {
    const dated = list.map((contact) => ({ contact, at: timeValue(contact.time) }))
    dated.sort((a, b) => a.at - b.at)
    const times = new Set<string>()
    let count = 0
    let profile: StationProfile | null = null
    for (const { contact } of dated) {
      if (contact.time === '' || !times.has(contact.time)) count++
      if (contact.time !== '') times.add(contact.time)
      const item = {
        callsign,
        qth: contact.qth,
        device: contact.device,
        antenna: contact.antenna,
        power: contact.power,
        lastCheckinAt: contact.time,
      }
      profile = mergeUnder(callsign, profile, item, 'incoming', false, now) ?? profile
    }
    if (profile) stations.set(callsign, { profile: { ...profile, checkinCount: count }, contacts: count })
  }
  return stations
}

/** The stored profile (possibly absent) after the import of one station. */
export function mergeStation(stored: StationProfile | undefined, imported: StationProfile, now: string): StationProfile {
  if (!stored) return imported
  const newer = timeValue(imported.lastCheckinAt) > timeValue(stored.lastCheckinAt)
  return mergeUnder(stored.callsign, stored, imported, newer ? 'incoming' : 'stored', false, now) ?? stored
}

/** True when the import changed more than the update time of a stored profile. */
export function changedBy(stored: StationProfile | undefined, merged: StationProfile): boolean {
  return !stored || !sameListsAndValues(stored, merged)
}
