// k6 virtual users that never share a row, in one k6 process or many: each
// VU takes its account and cards from rowpipe serve in its first iteration,
// signs in with the account, and makes one transfer per iteration with the
// next of its cards.
//
//   k6 run -e ROWPIPE_SERVE_URL=http://127.0.0.1:8470 -e BANK_URL=http://127.0.0.1:8080 transfer.js
//
// Each VU runs in a JavaScript runtime of its own, so the module's variables
// below are that VU's alone and live from one iteration to the next.
import http from 'k6/http';
import exec from 'k6/execution';

const SERVE_URL = __ENV.ROWPIPE_SERVE_URL || 'http://127.0.0.1:8470';
const BANK_URL = __ENV.BANK_URL || 'http://127.0.0.1:8080';

// The take request of rowpipe serve (docs/serve.md): the script's name as
// the service registered it, the cursors' scope, the rows as values.
const TAKE_PATH = '/v1/take';
const TAKE_HEADERS = { "Content-Type": "application/json" };
const TAKE_BODY = { "script": "transfer", "scope": "k6", "values": true };

const CARDS_PER_VU = 3; // the script's iterations (examples/bank/run_logic.ini)

export const options = {
  scenarios: {
    transfer: { executor: 'per-vu-iterations', vus: 20, iterations: CARDS_PER_VU, maxDuration: '1m' },
  },
};

let account;
let cards;
let token;

function takeRows() {
  const res = http.post(`${SERVE_URL}${TAKE_PATH}`, JSON.stringify(TAKE_BODY), {
    headers: TAKE_HEADERS,
    tags: { name: 'rowpipe take' },
  });
  if (res.status !== 200) {
    // Out of rows (409), a store outage (503) or a mistake: rows would be
    // shared or missing, so the whole test stops, with the service's text.
    exec.test.abort(`rowpipe serve refused rows to VU ${exec.vu.idInTest} (HTTP ${res.status}): ${res.body}`);
  }
  account = res.json('rows.Account.values.0.account_id');
  cards = res.json('rows.Card.values.#.card_number');
}

export default function () {
  const iteration = exec.vu.iterationInScenario;
  if (iteration === 0) {
    takeRows();
    const login = http.post(`${BANK_URL}/login`, JSON.stringify({ account }), {
      headers: { 'Content-Type': 'application/json' },
    });
    token = login.json('token');
  }
  http.post(`${BANK_URL}/transfer`, JSON.stringify({ card: cards[iteration], amount: 25 }), {
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
  });
}
