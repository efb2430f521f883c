// The status-line and notice texts of the callsign database, in both languages.
import type { Bilingual } from '../../log/types'

export const syncTexts = {
  enabled: { zh: '已启用呼号数据库', en: 'Callsign DB enabled' },
  syncing: { zh: '同步中', en: 'Syncing' },
  synced: { zh: '呼号数据库已同步', en: 'Callsign DB synced.' },
  syncFailed: { zh: '共享库同步失败', en: 'Shared library sync failed' },
  result: (shared: number, added: number): Bilingual => ({
    zh: `共享 ${shared} 条，新增 ${added} 条`,
    en: `Shared ${shared}, added ${added}`,
  }),

  incompleteForm: { zh: '请完整填写注册资料', en: 'Please complete the registration form.' },
  submitting: { zh: '提交审核中', en: 'Submitting for review' },
  submitFailed: { zh: '注册申请提交失败', en: 'Registration submission failed.' },
  approved: { zh: '已审核，请导入验证密钥后同步', en: 'Approved. Import the verification key, then sync.' },
  submitted: { zh: '已提交，等待作者审核', en: 'Submitted. Waiting for author review.' },

  keyFileIncomplete: { zh: '密钥文件内容不完整', en: 'The key file is incomplete.' },
  keyImported: { zh: '验证密钥已导入', en: 'Verification key imported.' },
  keyImportFailed: { zh: '验证密钥导入失败', en: 'Failed to import verification key' },
  noKey: { zh: '请先导入作者发放的验证密钥', en: 'Import the verification key from the author first.' },
  localSaveFailed: { zh: '本地文件保存失败', en: 'Local file save failed.' },
  keySaved: (path: string): Bilingual => ({ zh: `验证密钥已保存：${path}`, en: `Verification key saved: ${path}` }),
  keyExported: { zh: '验证密钥已导出，请妥善保存', en: 'Verification key exported. Keep it safe.' },

  // No secret store to keep the key in: the operator has to import it again after a restart.
  keyThisRunOnly: { zh: '无系统密钥库，验证密钥重启后不保留', en: 'No secret store: the key is not remembered after a restart' },
  // No secret store, so the host keeps the key in a file of its own that only this user can read.
  keyKeptInFile: (path: string): Bilingual => ({
    zh: `无系统密钥库，验证密钥保存在仅本用户可读的文件：${path}`,
    en: `No secret store: the key is kept in a file only you can read: ${path}`,
  }),
} as const

/** A status text followed by a note, as one line. */
export function withNote(status: Bilingual, note: Bilingual): Bilingual {
  return { zh: `${status.zh}；${note.zh}`, en: `${status.en}; ${note.en}` }
}

/** Labels of the controls in the entry form and of the registration dialog. */
export const syncLabels = {
  switchOn: { zh: '已启用呼号数据库', en: 'Callsign DB enabled' },
  switchOff: { zh: '启用呼号数据库', en: 'Enable callsign DB' },
  sync: { zh: '同步', en: 'Sync' },
  syncBusy: { zh: '同步中', en: 'Syncing' },
  register: { zh: '注册', en: 'Register' },

  dialogTitle: { zh: '共享呼号资料库注册', en: 'Shared Callsign DB Registration' },
  callsign: { zh: '注册呼号', en: 'Registration Callsign' },
  certificate: { zh: 'CRAC 操作证书号', en: 'CRAC Certificate No.' },
  certificatePlaceholder: { zh: '操作证书号', en: 'Certificate number' },
  qth: { zh: '常用 QTH', en: 'Common QTH' },
  repeater: { zh: '常用服务器', en: 'Common Server' },
  repeaterPlaceholder: { zh: 'DMR TG组/反射器 / 本地中继 / Vornik服务器', en: 'DMR TG / reflector / repeater / Vornik server' },
  submit: { zh: '提交审核', en: 'Submit' },
  wechat: { zh: '微信联系', en: 'WeChat' },
  importKey: { zh: '导入验证密钥', en: 'Import Key' },
  exportKey: { zh: '导出验证密钥', en: 'Export Key' },
  enableSync: { zh: '开启同步', en: 'Enable Sync' },
  hint: {
    zh: '提交后需等待作者在后台审核，通过后获得验证密钥文件。导入验证密钥后，即可开启共享呼号资料库同步。',
    en: 'Submit for author review. After approval, import the verification key to enable shared callsign database sync.',
  },
  clear: { zh: '清除', en: 'Clear' },
} as const
