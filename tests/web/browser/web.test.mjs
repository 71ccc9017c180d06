// qvrweb in a real browser: Debian's chromium driven by playwright-core
// against the league of web_browser_rig (PostgreSQL, qvrweb, a qvrscannerd
// with its mohaa-sim). Run by node's own test runner from ctest; the tests
// run in order and share the rig; the login lock comes last, and no login
// before it fails: failures count against the address too, and every login
// here comes from 127.0.0.1.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const RIG = join(process.env.QVR_TEST_DIR ?? '.', 'web_browser_rig');
const SHOTS = process.env.QVR_SHOTS ?? join(process.env.QVR_TEST_DIR ?? '.', 'web-shots');
let rig, lines, league, browser;

// The rig's next line of output.
function nextLine() {
  return new Promise((resolve, reject) => {
    if (lines.buffer.length) return resolve(lines.buffer.shift());
    lines.waiting = { resolve, reject };
  });
}

async function ask(command) {
  rig.stdin.write(command + '\n');
  return nextLine();
}

before(async () => {
  mkdirSync(SHOTS, { recursive: true });
  rig = spawn(RIG, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  lines = { buffer: [], waiting: null };
  createInterface({ input: rig.stdout }).on('line', (line) => {
    if (lines.waiting) {
      const w = lines.waiting;
      lines.waiting = null;
      w.resolve(line);
    } else lines.buffer.push(line);
  });
  rig.on('exit', (code) => lines.waiting?.reject(new Error(`the rig ended (${code})`)));
  league = JSON.parse(await nextLine());
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
});

after(async () => {
  await browser?.close();
  rig?.stdin.end();
  await new Promise((resolve) => (rig.exitCode !== null ? resolve() : rig.on('exit', resolve)));
});

// A name's bytes (hex) as the pages show them: UTF-8, or else Windows-1252.
function shown(hex) {
  const bytes = Buffer.from(hex, 'hex');
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    return new TextDecoder('windows-1252').decode(bytes);
  }
}

// A page of its own (cookies of its own) for one account, logged in.
async function loggedIn(name, viewport = { width: 1280, height: 900 }) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  page.on('dialog', (d) => {
    throw new Error(`a dialog opened: ${d.message()}`);
  });
  await page.goto(league.url + '/login');
  await page.fill('input[name=name]', name);
  await page.fill('input[name=password]', league.password);
  await page.click('form.login button[type=submit]');
  await page.waitForURL('**/players');
  return page;
}

async function shot(page, file) {
  await page.screenshot({ path: join(SHOTS, file), fullPage: true });
}

test('login and logout', async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(league.url + '/bans');
  assert.match(page.url(), /\/login$/);
  await shot(page, 'login.png');
  await page.fill('input[name=name]', 'admin');
  await page.fill('input[name=password]', league.password);
  await page.click('form.login button[type=submit]');
  await page.waitForURL('**/players');
  assert.equal(await page.textContent('header .who'), 'admin (admin)');
  const cookie = (await context.cookies()).find((c) => c.name === 'qvrweb_session');
  assert.ok(cookie.httpOnly);
  assert.equal(cookie.sameSite, 'Strict');
  await page.click('header button[type=submit]');
  await page.waitForURL('**/login');
  await page.goto(league.url + '/bans');
  assert.match(page.url(), /\/login$/);
  await context.close();
});

test('a viewer sees no write buttons and the API refuses his writes', async () => {
  const page = await loggedIn('viewer');
  await page.goto(league.url + '/bans');
  assert.equal(await page.locator('#add-ban').count(), 0);
  assert.equal(await page.locator('button.lift').count(), 0);
  assert.ok((await page.locator('tbody tr').count()) > 0);
  await shot(page, 'bans-viewer.png');
  await page.goto(`${league.url}/players/p/${league.wanted}`);
  assert.equal(await page.locator('form.ban-form').count(), 0);
  assert.equal(await page.locator('form.note-form').count(), 0);
  assert.ok((await page.textContent('main')).includes('10.0.0.0/24'));
  assert.ok(!(await page.textContent('main')).includes('10.0.0.31'));
  const csrf = await page.getAttribute('header input[name=csrf]', 'value');
  const answer = await page.context().request.post(league.url + '/api/bans', {
    headers: { 'X-CSRF-Token': csrf },
    data: { name: 'ViewerBan', minutes: 5 },
  });
  assert.equal(answer.status(), 403);
  assert.ok((await answer.json()).error);
  const audit = await page.context().request.get(league.url + '/api/audit');
  assert.equal(audit.status(), 403);
  await page.context().close();
});

test('hostile names show as text on every page and run no script', async () => {
  const page = await loggedIn('mod');
  const paths = ['/players', '/bans', '/offences', '/notes', ...league.hostile.map((k) => `/players/p/${k}`)];
  for (const path of paths) {
    await page.goto(league.url + path);
    assert.equal(await page.evaluate(() => window.p), undefined, `${path}: a script ran`);
    assert.equal(await page.locator('main img, main svg, main script, main b').count(), 0, path);
    const text = await page.textContent('main');
    if (['/players', '/bans', '/notes'].includes(path))
      assert.ok(text.includes('<img src=x onerror=top.p=1>'), `${path} shows the name as text`);
  }
  for (const key of league.hostile) {
    await page.goto(`${league.url}/players/p/${key}`);
    assert.equal(await page.textContent('h1'), `Player ${shown(key)}`);
  }
  await page.goto(`${league.url}/players/p/${league.hostile[0]}`);
  await shot(page, 'profile-hostile.png');
  await page.goto(league.url + '/players');
  const names = await page.locator('bdi.name').allTextContents();
  assert.ok(names.includes('</script><script>top.p=1//'));
  assert.ok(names.some((n) => n.startsWith('\u202edlrow')), 'the right-to-left mark stays inside its name');
  assert.ok(names.includes('bad\u00ff\u00fe<b>bold</b>'), 'bytes that are no UTF-8 read as Windows-1252');
  await page.goto(league.url + '/offences');
  assert.ok((await page.textContent('main')).includes('<svg onload=top.p=1>'));
  await shot(page, 'offences.png');
  await page.goto(league.url + '/notes');
  await shot(page, 'notes.png');
  await page.context().close();
});

test('a player is found by a part of an old name', async () => {
  const page = await loggedIn('mod');
  await page.fill('input[name=q]', 'dnam');
  await page.click('form.search button');
  await page.waitForURL('**/players?q=dnam');
  assert.deepEqual(await page.locator('tbody bdi.name').allTextContents(), ['OldName']);
  await page.click('tbody a');
  // His address shows the names seen from it: the new one too.
  assert.ok((await page.locator('bdi.name').allTextContents()).includes('Wanted'));
  await page.context().close();
});

test('a write without its CSRF token is refused', async () => {
  const page = await loggedIn('mod');
  await page.goto(league.url + '/bans');
  await page.fill('#add-ban input[name=name]', 'NoCsrf');
  await page.evaluate(() => {
    document.querySelector('#add-ban input[name=csrf]').value = '0'.repeat(64);
  });
  await page.click('#add-ban button[type=submit]');
  assert.ok((await page.textContent('main')).includes('CSRF token is missing or wrong'));
  const bans = await page.context().request.get(league.url + '/api/bans?q=NoCsrf');
  assert.equal((await bans.json()).total, 0);
  await page.context().close();
});

// "Far 9": a server of the league without a scanner here, so the tests play
// its scanner's part in SQL (its rows, and taking and answering commands).
const FAR = Buffer.from('Far 9').toString('hex');
const HOSTILE = '<img src=x onerror=top.p=1>';

test('the servers page shows the league live and changes without a reload', async () => {
  const page = await loggedIn('mod');
  await page.goto(league.url + '/servers');
  await page.locator('#live').waitFor();
  await page.evaluate(() => {
    window.marker = 'kept';
  });
  await ask(
    "sql INSERT INTO qvr_servers (server, label, map, game_type, state, players) VALUES " +
      "('Far 9', 'Far 9', 'dm/mohdm1', 'Team-Match', 'Online', 1)",
  );
  await ask(
    'sql INSERT INTO qvr_live_players (server, slot, name, address, ping, scan_state, joined_at) VALUES ' +
      `('Far 9', 2, convert_to('${HOSTILE}', 'UTF8'), '10.7.0.9', 77, 'bad', now())`,
  );
  const far = page.locator(`section.server[data-key="${FAR}"]`);
  await far.locator('bdi.name').waitFor();
  assert.equal(await far.locator('bdi.name').textContent(), HOSTILE);
  assert.equal(await far.locator('td.scan-bad').textContent(), 'bad');
  assert.ok((await far.textContent()).includes('10.7.0.9'));
  assert.match(await far.locator('p.state').textContent(), /^Online · map dm\/mohdm1 · Team-Match · 1 player$/);
  assert.equal(await page.evaluate(() => window.marker), 'kept', 'the page was not loaded again');
  assert.equal(await page.evaluate(() => window.p), undefined, 'no script of a name ran');
  // Its scanner goes silent.
  await ask("sql UPDATE qvr_servers SET seen_at = now() - interval '5 minutes' WHERE server = 'Far 9'");
  await far.locator('p.state.stale').waitFor();
  assert.match(await far.locator('p.state').textContent(), /^not reporting for more than 90 s/);
  await shot(page, 'servers.png');
  await page.context().close();
  const viewer = await loggedIn('viewer');
  await viewer.goto(league.url + '/servers');
  const masked = await viewer.locator(`section.server[data-key="${FAR}"]`).textContent();
  assert.ok(masked.includes('10.7.0.0/24') && !masked.includes('10.7.0.9'));
  await viewer.context().close();
});

test("a kick, a screenshot and a line said through a server's page, with the scanner's answers", async () => {
  const page = await loggedIn('mod');
  await page.goto(`${league.url}/servers/s/${FAR}`);
  const answerAll = (text) =>
    ask(
      "sql WITH a AS (UPDATE qvr_commands SET taken_at = now(), done_at = now(), ok = true, answer = " +
        `'${text}' WHERE server = 'Far 9' AND done_at IS NULL RETURNING id) ` +
        "SELECT count(pg_notify('qvr_command_done', id::text)) FROM a",
    );
  const newest = page.locator('table.commands tbody tr').first();
  // The form posts back to the same address, so the new row is waited for
  // rather than the address. Read from here: a function polled inside the
  // page would be refused by its script policy.
  const newestIs = async (text) => {
    const deadline = Date.now() + 30000;
    let seen = await newest.locator('td').nth(1).textContent();
    while (seen !== text && Date.now() < deadline) {
      await new Promise((done) => setTimeout(done, 50));
      seen = await newest.locator('td').nth(1).textContent();
    }
    assert.equal(seen, text);
  };
  const player = page.locator('table.live tbody tr', { hasText: HOSTILE });
  await player.locator('button', { hasText: 'Kick' }).click();
  await page.waitForURL(`**/servers/s/${FAR}`);
  await newestIs(`kick ${HOSTILE}`);
  assert.equal(await newest.locator('td').nth(2).textContent(), 'mod');
  assert.equal(await newest.locator('td.command-waiting').count(), 1);
  assert.equal(await answerAll('kicked'), '1');
  await newest.locator('td.command-done').waitFor();
  assert.equal(await newest.locator('td.answer').textContent(), 'kicked');
  await player.locator('button', { hasText: 'Screenshot' }).click();
  await page.waitForURL(`**/servers/s/${FAR}`);
  await newestIs(`screenshot ${HOSTILE}`);
  await page.fill('#say input[name=arguments]', 'be <b>nice</b>');
  await page.click('#say button[type=submit]');
  await page.waitForURL(`**/servers/s/${FAR}`);
  await newestIs('say be <b>nice</b>');
  assert.equal(await answerAll('asked'), '2');
  await page.locator('table.commands td.command-done').nth(2).waitFor();
  assert.equal(await page.evaluate(() => window.p), undefined);
  // The screenshot his client sent (a JPEG the browser draws), and a day of samples.
  const jpeg = await page.evaluate(() => {
    const c = document.createElement('canvas');
    c.width = 64;
    c.height = 48;
    const g = c.getContext('2d');
    g.fillStyle = '#3a6';
    g.fillRect(0, 0, 64, 48);
    return c.toDataURL('image/jpeg').split(',')[1];
  });
  await ask(
    'sql INSERT INTO qvr_screenshots (server, name, address, jpeg) VALUES ' +
      `('Far 9', convert_to('${HOSTILE}', 'UTF8'), '10.7.0.9', decode('${jpeg}', 'base64'))`,
  );
  await ask(
    "sql INSERT INTO qvr_server_samples (server, at, players) SELECT 'Far 9', now() - make_interval(mins => g * 5), " +
      'g % 7 FROM generate_series(1, 280) g',
  );
  await page.reload();
  const loaded = (img) => img.complete && img.naturalWidth;
  assert.equal(await page.locator('img.chart').count(), 3);
  assert.equal(await page.locator('img.chart').first().evaluate(loaded), 720);
  const day = await page.context().request.get(league.url + (await page.getAttribute('img.chart', 'src')));
  assert.match(await day.text(), /<polyline points="[^"]+"/);
  await shot(page, 'server.png');
  await page.goto(`${league.url}/players/p/${league.hostile[0]}`);
  assert.equal(await page.locator('ul.shots img').evaluate(loaded), 64);
  assert.ok((await page.locator('ul.shots .meta').textContent()).includes('Far 9'));
  await shot(page, 'profile-screenshot.png');
  const phone = await loggedIn('mod', { width: 390, height: 844 });
  await phone.goto(`${league.url}/servers/s/${FAR}`);
  await phone.locator('table.commands').waitFor();
  await shot(phone, 'server-phone.png');
  await phone.context().close();
  await page.context().close();
  // A moderator of East 1 only gets no buttons here, and the server refuses him.
  const east = await loggedIn('eastmod');
  await east.goto(`${league.url}/servers/s/${FAR}`);
  assert.equal(await east.locator('main button').count(), 0);
  const csrf = await east.getAttribute('header input[name=csrf]', 'value');
  const refused = await east.context().request.post(`${league.url}/api/servers/Far%209/commands`, {
    headers: { 'X-CSRF-Token': csrf },
    data: { command: 'say', arguments: 'hello' },
  });
  assert.equal(refused.status(), 403);
  await east.context().close();
});

test('a ban made on the page kicks the player on the scanner', async () => {
  const page = await loggedIn('mod');
  await page.fill('input[name=q]', 'Wanted');
  await page.click('form.search button');
  await page.click('tbody a');
  await shot(page, 'profile.png');
  await page.fill('form.ban-form input[name=minutes]', '60');
  await page.fill('form.ban-form input[name=reason]', 'aimbot');
  await page.click('form.ban-form button[type=submit]');
  await page.waitForURL('**/bans');
  const row = page.locator('tbody tr', { hasText: 'aimbot' });
  assert.equal(await row.count(), 1);
  assert.ok((await row.textContent()).includes('mod on the web'));
  assert.equal(await ask('kicked Wanted'), 'yes');
  await shot(page, 'bans.png');
  await page.goto(league.url + '/players');
  await shot(page, 'players.png');
  await page.context().close();
  const admin = await loggedIn('admin');
  await admin.goto(league.url + '/audit');
  assert.ok((await admin.textContent('main')).includes('aimbot'));
  await shot(admin, 'audit.png');
  await admin.goto(league.url + '/accounts');
  await shot(admin, 'accounts.png');
  // An API token made on the page reads with its role and needs no CSRF token.
  await admin.fill('#add-token input[name=label]', 'monitor');
  await admin.selectOption('#add-token select[name=role]', 'viewer');
  await admin.click('#add-token button[type=submit]');
  const token = await admin.textContent('#token');
  const bare = await browser.newContext();
  const read = await bare.request.get(league.url + '/api/bans', { headers: { Authorization: `Bearer ${token}` } });
  assert.equal(read.status(), 200);
  const write = await bare.request.post(league.url + '/api/bans', {
    headers: { Authorization: `Bearer ${token}` },
    data: { name: 'TokenBan', minutes: 5 },
  });
  assert.equal(write.status(), 403);
  await bare.close();
  await admin.context().close();
  const phone = await loggedIn('mod', { width: 390, height: 844 });
  await phone.goto(league.url + '/bans');
  await shot(phone, 'bans-phone.png');
  await phone.context().close();
});

test('an appeal made on the public page, lifted by a moderator beside the evidence, and the player plays again', async () => {
  const context = await browser.newContext();
  const pub = await context.newPage();
  await pub.goto(league.url + '/public');
  const row = pub.locator('table.public-bans tbody tr', { hasText: 'aimbot' });
  assert.equal(await row.locator('bdi.name').textContent(), 'Wanted');
  assert.ok(!(await pub.textContent('main')).includes('10.0.0.'), 'never an address');
  await shot(pub, 'public.png');
  await row.locator('a', { hasText: 'Appeal' }).click();
  await pub.fill('#appeal textarea[name=text]', 'I was lagging, <b>not</b> aiming');
  await pub.fill('#appeal input[name=contact]', 'wanted@example.org');
  await pub.click('#appeal button[type=submit]');
  await pub.waitForURL('**/public/appeals/*');
  const number = pub.url().split('/').pop();
  assert.equal(await pub.textContent('#appeal-state'), 'open');
  const mod = await loggedIn('mod');
  await mod.goto(league.url + '/appeals');
  await mod.click(`a[href="/appeals/${number}"]`);
  assert.equal(await mod.textContent('#appeal-contact'), 'wanted@example.org');
  assert.equal(await mod.textContent('#appeal-text'), 'I was lagging, <b>not</b> aiming');
  assert.ok((await mod.textContent('table.evidence')).includes('models/player/allied_pilot.tik'));
  assert.match(await mod.textContent('#appeal-ban'), /reason: aimbot/);
  await shot(mod, 'appeal.png');
  await mod.fill('#answer textarea[name=reply]', 'The lag is real: lifted');
  await mod.click('#answer button[value=lift]');
  await mod.waitForURL(`**/appeals/${number}`);
  assert.equal(await mod.textContent('#appeal-state'), 'ban lifted');
  await mod.context().close();
  await pub.goto(`${league.url}/public/appeals/${number}`);
  assert.equal(await pub.textContent('#appeal-state'), 'ban lifted');
  assert.equal(await pub.textContent('#appeal-reply'), 'The lag is real: lifted');
  assert.ok(!(await pub.textContent('main')).includes('wanted@example.org'), 'never the contact');
  await shot(pub, 'public-appeal.png');
  await pub.goto(league.url + '/public');
  assert.equal(await pub.locator('table.public-bans tbody tr', { hasText: 'aimbot' }).count(), 0);
  await context.close();
  assert.equal(await ask('rejoined Wanted'), 'stays');
});

test('a moderator of one server may not act on another', async () => {
  const page = await loggedIn('eastmod');
  await page.goto(league.url + '/bans');
  assert.equal(await page.locator('#add-ban').count(), 0, 'a league-wide ban needs every server');
  // The bans made on "<i>West</i> 2" have no buttons for him.
  const west = page.locator('tbody tr', { hasText: '<i>West</i> 2' });
  assert.ok((await west.count()) > 0);
  assert.equal(await west.locator('button').count(), 0);
  await page.context().close();
});

test('five failed logins lock further tries', async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(league.url + '/login');
  for (let i = 0; i < 5; i++) {
    await page.fill('input[name=name]', 'locked');
    await page.fill('input[name=password]', 'wrong password');
    await page.click('form.login button[type=submit]');
    assert.equal(await page.textContent('#login-error'), 'wrong name or password');
  }
  await page.fill('input[name=name]', 'locked');
  await page.fill('input[name=password]', league.password);
  await page.click('form.login button[type=submit]');
  assert.match(await page.textContent('#login-error'), /too many failed logins: try again in 15 minutes/);
  await shot(page, 'login-locked.png');
  await context.close();
});
