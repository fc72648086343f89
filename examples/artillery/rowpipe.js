// Artillery processor: every virtual user takes rows of its own from
// `rowpipe serve` before its first request, as values.
//
// Artillery runs its virtual users in worker threads (and a distributed run
// in several processes), each with its own copy of this module, so nothing
// here may hand out data: one HTTP call per user asks the service, which
// keeps the cursors (shared across instances through the cursor store).
//
// Environment (read once per worker):
//   ROWPIPE_SERVE_URL  the service (default http://127.0.0.1:8470)
//   ROWPIPE_SCRIPT     the script's name as registered with --script (transfer)
//   ROWPIPE_SCOPE      the cursors' scope (artillery); every user of one
//                      test shares it, and a new scope starts at row 1
//   ROWPIPE_TOKEN_FILE a file holding the service's bearer token, for a
//                      service that listens beyond loopback
'use strict';

const fs = require('fs');

const SERVE_URL = (process.env.ROWPIPE_SERVE_URL || 'http://127.0.0.1:8470').replace(/\/+$/, '');
const SCRIPT = process.env.ROWPIPE_SCRIPT || 'transfer';
const SCOPE = process.env.ROWPIPE_SCOPE || 'artillery';
const TAKE_TIMEOUT_MS = 10000;

function readToken() {
  const file = process.env.ROWPIPE_TOKEN_FILE;
  return file ? fs.readFileSync(file, 'utf8').trim() : '';
}
const TOKEN = readToken();

// A user that gets no rows fails with one of these codes, which Artillery
// counts under errors.<code>; the first failure of each kind is also
// printed whole, once per worker, instead of once per user.
const FAILURES = {
  409: 'rowpipe_out_of_rows',
  503: 'rowpipe_store_unavailable',
};
const printed = new Set();

function failure(code, text) {
  if (!printed.has(code)) {
    printed.add(code);
    console.error(`rowpipe: ${text}`);
  }
  const error = new Error(text);
  error.code = code;
  return error;
}

async function takeRows(context) {
  const headers = { 'Content-Type': 'application/json' };
  if (TOKEN) headers.Authorization = `Bearer ${TOKEN}`;
  let response;
  let text;
  try {
    response = await fetch(`${SERVE_URL}/v1/take`, {
      method: 'POST',
      headers,
      body: JSON.stringify({ script: SCRIPT, scope: SCOPE, values: true }),
      signal: AbortSignal.timeout(TAKE_TIMEOUT_MS),
    });
    text = await response.text();
  } catch (err) {
    const cause = (err.cause && (err.cause.code || err.cause.message)) || err.message;
    throw failure('rowpipe_unreachable', `no answer from rowpipe serve at ${SERVE_URL}: ${cause}`);
  }
  let body = null;
  try {
    body = JSON.parse(text);
  } catch (err) {
    // reported below with the text as it came
  }
  if (!response.ok || !body || typeof body.rows !== 'object' || body.rows === null) {
    const what = body ? `${body.result || body.error}: ${body.message || ''}` : text.slice(0, 200);
    throw failure(FAILURES[response.status] || 'rowpipe_take_failed',
      `rows refused by rowpipe serve (HTTP ${response.status}) for script ${SCRIPT}: ${what}`);
  }

  const account = body.rows.Account;
  const cards = body.rows.Card;
  if (!account || !cards || account.values.length !== 1 || cards.values.length < 1) {
    throw failure('rowpipe_unexpected_rows',
      `script ${SCRIPT} gave no account and cards (parameters ${Object.keys(body.rows).join(', ')})`);
  }
  context.vars.account = account.values[0].account_id;
  context.vars.cards = cards.values.map((card) => card.card_number);
  // The blocks, for the target's record of who used what; a real scenario
  // needs only the values.
  context.vars.rowpipeRows = JSON.stringify({
    Account: [account.first, account.last],
    Card: [cards.first, cards.last],
  });
}

module.exports = { takeRows };
