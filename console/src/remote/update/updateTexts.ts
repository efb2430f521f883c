// Every text the update row, the About dialog's line and the confirmation show, as pairs; the
// shell picks the language of the moment.
import type { Bilingual } from '../../log/types'

export const updateTexts = {
  checking: { zh: '正在检查更新…', en: 'Checking for updates…' },
  upToDate: { zh: '当前已是最新版本', en: 'This is the latest version.' },
  checkFailed: { zh: '暂时无法检查更新，请稍后重试', en: 'Cannot check for updates now. Please try again later.' },
  downloading: { zh: '正在下载更新…', en: 'Downloading the update…' },
  verifying: { zh: '下载完成，正在校验并安装…', en: 'Downloaded. Verifying and installing…' },
  installFailed: {
    zh: '更新失败，当前版本可继续使用。请重试或从官网下载。',
    en: 'The update failed; this version keeps working. Try again, or download it from the website.',
  },
  // The new version is in place; only the restart into it failed.
  restartFailed: {
    zh: '已安装，重启失败。请关闭软件并重新启动，以使用新版本。',
    en: 'Installed; restart failed. Close the program and start it again to use the new version.',
  },
} as const satisfies Record<string, Bilingual>

export const updateRowTexts = {
  install: { zh: '下载并安装', en: 'Download and install' },
  downloadPage: { zh: '官方下载', en: 'Official download' },
  later: { zh: '稍后', en: 'Later' },
  /** A system package is updated by the system's package manager, never by the program. */
  systemInstall: {
    zh: '本机由系统软件包安装，请下载新版软件包并用系统的软件包管理器安装',
    en: "Installed from the system's package: download the new package and install it with the system's package manager",
  },
  check: { zh: '检查更新', en: 'Check for updates' },
  confirmTitle: { zh: '安装更新', en: 'Install Update' },
  confirmText: {
    zh: '安装更新需要退出软件。请先保存当前点名记录，确认后开始下载并安装。原有点名记录、配置和资料库授权将保留。',
    en: 'Installing the update closes the program. Save the current log first; after you confirm, the update is downloaded and installed. Your logs, settings and callsign database key are kept.',
  },
  confirmCancel: { zh: '取消', en: 'Cancel' },
  confirmInstall: { zh: '确认下载并安装', en: 'Download and Install' },
  noticeClose: { zh: '知道了', en: 'OK' },
} as const satisfies Record<string, Bilingual>

/** "已下载 3.5 MB" for 3,670,016 bytes: MiB with one decimal. */
export function downloadedText(bytes: number): Bilingual {
  const mb = (bytes / 1_048_576).toFixed(1)
  return { zh: `已下载 ${mb} MB`, en: `Downloaded ${mb} MB` }
}

export function newVersionText(version: string): Bilingual {
  return { zh: `发现新版 ${version}`, en: `New version ${version}` }
}

export function reasonText(reason: string): Bilingual {
  return { zh: `原因：${reason}`, en: `Reason: ${reason}` }
}

/** After a new version failed its first start and the previous one was put back. */
export function rolledBackText(version: string, previousVersion: string): Bilingual {
  return {
    zh: `新版 ${version} 未能正常启动，已自动恢复到 ${previousVersion}。点名记录不受影响。`,
    en: `Version ${version} did not start properly, so Corvane went back to ${previousVersion} by itself. Your logs are unaffected.`,
  }
}
