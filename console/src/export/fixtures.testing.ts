// Test-only fixtures: a small net log and its header.
import { makeRecord } from '../log/fixtures.testing'
import type { ActivityInfo, CheckinRecord } from '../log/types'

export { makeRecord }

export function makeActivity(fields: Partial<ActivityInfo> = {}): ActivityInfo {
  return {
    name: '周三晚间台网',
    controlCallsign: 'bg4/xyz',
    controlQth: '江苏南京',
    controlDevice: 'MMDVM 热点',
    controlAntenna: 'GP',
    controlPower: '25W',
    serialStart: 1,
    nextSerial: null,
    ...fields,
  }
}

/** Stored in the order of adding, which is not log order: the exports must sort. */
export function netLog(): CheckinRecord[] {
  return [
    makeRecord({
      serial: 3, callsign: 'B4/BG4AAA', time: '2024-06-05T20:12', qth: '南京鼓楼', device: 'FT-60R',
      antenna: '原装', power: 'L', mode: 'FM', signal: '59', remarks: '首次',
    }),
    makeRecord({
      serial: 1, callsign: 'BD4BBB', time: '2024-06-05T20:01', qth: '苏州', device: '车台',
      antenna: '车载', power: '25W', mode: '', signal: '57', remarks: '移动中',
    }),
    makeRecord({
      serial: 2, callsign: 'BG4CCC/P', time: '2024-06-05T20:05', qth: '无锡 滨湖', device: 'IC-705',
      antenna: '八木', power: '5W', mode: 'DMR', signal: '', remarks: '',
    }),
  ]
}
