// Gatling virtual users that never share a row, on one injector or many:
// each user takes its account and cards from rowpipe serve before its first
// request to the bank, signs in with the account, and makes one transfer
// with each of its cards.
//
//   mvn gatling:test -Drowpipe.url=http://127.0.0.1:8470 -Dbank.url=http://127.0.0.1:8080
import static io.gatling.javaapi.core.CoreDsl.*;
import static io.gatling.javaapi.http.HttpDsl.*;

import io.gatling.javaapi.core.*;
import io.gatling.javaapi.http.*;

public class TransferSimulation extends Simulation {
    static final String ROWPIPE_URL = System.getProperty("rowpipe.url", "http://127.0.0.1:8470");
    static final String BANK_URL = System.getProperty("bank.url", "http://127.0.0.1:8080");

    // The take request of rowpipe serve (docs/serve.md): the script's name as
    // the service registered it, the cursors' scope, the rows as values. A
    // refusal (409 out of rows, 503 store outage) fails the check, and the
    // user stops below instead of running without rows of its own.
    static final ChainBuilder takeRows = exec(http("rowpipe take")
            .post(ROWPIPE_URL + "/v1/take")
            .header("Content-Type", "application/json")
            .body(StringBody("""
                    {"script": "transfer", "scope": "gatling", "values": true}"""))
            .check(status().is(200))
            .check(jsonPath("$.rows.Account.values[0].account_id").saveAs("account"))
            .check(jsonPath("$.rows.Card.values[*].card_number").findAll().saveAs("cards")));

    static final ScenarioBuilder transfer = scenario("transfer")
            .exec(takeRows)
            .exitHereIfFailed()
            .exec(http("login")
                    .post("/login")
                    .body(StringBody("{\"account\": \"#{account}\"}"))
                    .asJson()
                    .check(jsonPath("$.token").saveAs("token")))
            .foreach("#{cards}", "card")
            .on(exec(http("transfer")
                    .post("/transfer")
                    .header("Authorization", "Bearer #{token}")
                    .body(StringBody("{\"card\": \"#{card}\", \"amount\": 25}"))
                    .asJson()));

    {
        setUp(transfer.injectOpen(constantUsersPerSec(10).during(10)))
                .protocols(http.baseUrl(BANK_URL));
    }
}
