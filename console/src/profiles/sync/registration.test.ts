import { describe, expect, it, vi } from 'vitest'
import { createRemoteService, type RemoteFetch, type RemoteRequestInit } from '../../remote/remoteService'
import { REGISTER_TIMEOUT_MS, registrationBody, submitRegistration, type RegistrationForm } from './registration'

const form: RegistrationForm = {
  registrationCallsign: ' bg7abc ',
  cracCertificate: ' A1234 ',
  registrationQth: ' 广州 ',
  registrationRepeater: ' TG46001 ',
}

describe('the registration body', () => {
  it('takes the registration callsign as callsign text and trims the rest', () => {
    expect(registrationBody(form, 'BA1CTL')).toEqual({ callsign: 'BG7ABC', cracCertificate: 'A1234', qth: '广州', repeater: 'TG46001' })
  })

  it('takes the control callsign when no registration callsign is given', () => {
    expect(registrationBody({ ...form, registrationCallsign: '' }, ' ba1ctl ')?.callsign).toBe('BA1CTL')
  })

  it.each([
    ['no callsign anywhere', { registrationCallsign: '' }, ''],
    ['a callsign of no callsign characters and no control callsign', { registrationCallsign: '——' }, ''],
    ['a three-character certificate number', { cracCertificate: ' 123 ' }, 'BA1CTL'],
    ['a one-character QTH', { registrationQth: '粤 ' }, 'BA1CTL'],
    ['a one-character repeater', { registrationRepeater: ' X' }, 'BA1CTL'],
    ['a QTH of blanks', { registrationQth: '    ' }, 'BA1CTL'],
  ])('is not built with %s', (_what, change, control) => {
    expect(registrationBody({ ...form, ...change }, control)).toBeNull()
  })

  it.each([
    ['a four-character certificate number', { cracCertificate: '1234' }],
    ['a two-character QTH', { registrationQth: '广州' }],
    ['a two-character repeater', { registrationRepeater: 'TG' }],
    ['a QTH of two characters outside the basic plane', { registrationQth: '𠀀𠀁' }],
  ])('is built with %s', (_what, change) => {
    expect(registrationBody({ ...form, ...change }, '')).not.toBeNull()
  })
})

describe('submitting a registration', () => {
  const body = { callsign: 'BG7ABC', cracCertificate: 'A1234', qth: '广州', repeater: 'TG46001' }
  const failed = { zh: '注册申请提交失败', en: 'Registration submission failed.' }

  function remoteAnswering(answer: () => Promise<{ status: number; text: string }>, base = 'http://127.0.0.1:9/svc') {
    const requests: Array<{ url: string; init: RemoteRequestInit }> = []
    const fetch: RemoteFetch = async (url, init) => {
      requests.push({ url, init })
      const reply = await answer()
      return { status: reply.status, text: async () => reply.text }
    }
    const remote = createRemoteService({
      base,
      fetch,
      timers: { setTimeout: (callback, ms) => setTimeout(callback, ms), clearTimeout: (handle) => clearTimeout(handle as number) },
    })
    return { remote, requests }
  }

  it('posts the four values as JSON below the service base', async () => {
    const { remote, requests } = remoteAnswering(async () => ({ status: 200, text: '{"ok":true,"status":"pending"}' }))
    await submitRegistration(remote, body)
    expect(requests).toHaveLength(1)
    expect(requests[0]?.url).toBe('http://127.0.0.1:9/svc/api/profiles/register')
    expect(requests[0]?.init.method).toBe('POST')
    expect(requests[0]?.init.headers['content-type']).toBe('application/json')
    expect(JSON.parse(requests[0]?.init.body ?? 'null')).toEqual(body)
  })

  it.each([
    ['approved', '{"ok":true,"status":"approved"}', { zh: '已审核，请导入验证密钥后同步', en: 'Approved. Import the verification key, then sync.' }],
    ['pending', '{"ok":true,"status":"pending"}', { zh: '已提交，等待作者审核', en: 'Submitted. Waiting for author review.' }],
    ['no status', '{"ok":true}', { zh: '已提交，等待作者审核', en: 'Submitted. Waiting for author review.' }],
    ['"APPROVED" in capitals', '{"ok":true,"status":"APPROVED"}', { zh: '已提交，等待作者审核', en: 'Submitted. Waiting for author review.' }],
  ])('reads a success with %s', async (_what, text, status) => {
    const { remote } = remoteAnswering(async () => ({ status: 200, text }))
    expect(await submitRegistration(remote, body)).toEqual({ ok: true, status })
  })

  it.each([
    ['a refusal with its error', 200, '{"ok":false,"error":"callsign already registered"}', { zh: 'callsign already registered', en: 'callsign already registered' }],
    ['a refusal without an error', 200, '{"ok":false}', failed],
    ['ok given as text', 200, '{"ok":"true","status":"approved"}', failed],
    ['a failing status with an error', 429, '{"ok":false,"error":"too many requests"}', { zh: 'too many requests', en: 'too many requests' }],
    ['a failing status without one', 500, '{}', failed],
    ['a failing status with ok true', 502, '{"ok":true,"status":"approved"}', failed],
    ['JSON that is no object', 200, '[true]', failed],
  ])('reads %s as a failure with its notice', async (_what, status, text, notice) => {
    const { remote } = remoteAnswering(async () => ({ status, text }))
    expect(await submitRegistration(remote, body)).toEqual({ ok: false, notice })
  })

  it('reads a body that is not JSON as a failure with the reader\'s text', async () => {
    const { remote } = remoteAnswering(async () => ({ status: 200, text: '<html>gateway</html>' }))
    const outcome = await submitRegistration(remote, body)
    expect(outcome.ok).toBe(false)
    if (!outcome.ok) {
      expect(outcome.notice.en).toMatch(/JSON/)
      expect(outcome.notice.zh).toBe(outcome.notice.en)
    }
  })

  it('reads a transport failure with its own text', async () => {
    const { remote } = remoteAnswering(async () => {
      throw new Error('connect ECONNREFUSED 127.0.0.1:9')
    })
    expect(await submitRegistration(remote, body)).toEqual({
      ok: false,
      notice: { zh: 'connect ECONNREFUSED 127.0.0.1:9', en: 'connect ECONNREFUSED 127.0.0.1:9' },
    })
  })

  it('gives up on a service that does not answer within the time-out', async () => {
    vi.useFakeTimers()
    try {
      const fetch: RemoteFetch = (_url, init) =>
        new Promise((_resolve, reject) => init.signal?.addEventListener('abort', () => reject(new Error('aborted'))))
      const remote = createRemoteService({
        base: 'http://127.0.0.1:9/svc',
        fetch,
        timers: { setTimeout: (callback, ms) => setTimeout(callback, ms), clearTimeout: (handle) => clearTimeout(handle as number) },
      })
      let outcome: unknown = null
      void submitRegistration(remote, body).then((o) => (outcome = o))
      await vi.advanceTimersByTimeAsync(REGISTER_TIMEOUT_MS - 1)
      expect(outcome).toBeNull()
      await vi.advanceTimersByTimeAsync(1)
      expect(outcome).toEqual({ ok: false, notice: { zh: '远程服务没有及时回应', en: 'The remote service did not answer in time' } })
    } finally {
      vi.useRealTimers()
    }
  })

  it('fails at once, sending nothing, when no remote service is configured', async () => {
    const { remote, requests } = remoteAnswering(async () => ({ status: 200, text: '{"ok":true}' }), '')
    expect(await submitRegistration(remote, body)).toEqual({ ok: false, notice: { zh: '未设置远程服务地址', en: 'The remote service is not configured' } })
    expect(requests).toEqual([])
  })
})
