// Validates the fake gateway with an independent, public TWS API client
// (@stoqey/ib): every request our client makes is made by that client too, and
// every answer must decode exactly (that client reports leftover or missing
// fields of a message as an error), while the fake checks the field layout of
// every request the other client sends.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import { writeFileSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import net from "node:net";
import path from "node:path";
import { fileURLToPath } from "node:url";
import readline from "node:readline";

const here = path.dirname(fileURLToPath(import.meta.url));
const source = path.resolve(here, "../../..");
const require = createRequire(path.join(source, "tests/peers/package.json"));
const { IBApi, EventName, OrderAction, OrderType, SecType } = require("@stoqey/ib");
const python = process.env.CORVAX_PYTHON || "/usr/bin/python3";
const fakePath = path.join(source, "tests/peers/tws/fake_gateway.py");

const scenario = {
  accounts: ["DU1234567", "DU7654321"],
  next_id: 12,
  summary: [["DU1234567", "NetLiquidation", "100000.50", "USD"], ["DU1234567", "AccountType", "INDIVIDUAL", ""]],
  positions: [{ account: "DU1234567", con_id: 265598, symbol: "AAPL", position: 100, avg_cost: 150.25 }],
  open_orders: [{ order_id: 5, con_id: 265598, symbol: "AAPL", action: "BUY", quantity: 10, order_type: "LMT",
                  limit_price: 101.5, tif: "GTC", account: "DU1234567", status: "PreSubmitted", filled: 0,
                  remaining: 10, perm_id: 77, client_id: 3 }],
  symbols: [{ con_id: 265598, symbol: "AAPL", primary_exchange: "NASDAQ", description: "APPLE INC",
              derivative_sec_types: ["OPT", "WAR"] }],
  contracts: { AAPL: { con_id: 265598, min_tick: 0.01, long_name: "APPLE INC",
                       trading_hours: "20250415:0400-20250415:2000;20250416:0400-20250416:2000" } },
  pnl: { DU1234567: [-125.5, 310.25, null] },
  completed_orders: [
    { perm_id: 501, con_id: 265598, symbol: "AAPL", action: "BUY", quantity: 0, filled: 100, order_type: "MKT",
      account: "DU1234567", status: "Filled", completed_time: "20250415 10:00:05 America/New_York" },
    { perm_id: 502, symbol: "MSFT", action: "SELL", quantity: 20, filled: 5, order_type: "LMT", limit_price: 410.5,
      tif: "GTC", account: "DU7654321", status: "Cancelled", completed_time: "20250415 11:00:00 America/New_York",
      manual: true },
  ],
  executions: [
    { exec_id: "0000e0d5.67fe0001.01.01", perm_id: 501, order_id: 7, symbol: "AAPL", account: "DU1234567",
      side: "BOT", shares: 100, price: 172.25, time: "20250415 10:00:04 America/New_York", commission: 1.25 },
    { exec_id: "0000e0d5.67fe0002.01.01", perm_id: 502, order_id: 8, symbol: "MSFT", account: "DU7654321",
      side: "SLD", shares: 5, price: 410.5, time: "20250415 10:30:00 America/New_York" },
  ],
};

async function startFake(extra) {
  const dir = mkdtempSync(path.join(tmpdir(), "tws-fake-"));
  const file = path.join(dir, "scenario.json");
  writeFileSync(file, JSON.stringify({ ...scenario, ...extra }));
  const child = spawn(python, [fakePath, "--scenario", file], { stdio: ["ignore", "pipe", "inherit"] });
  const line = await new Promise((resolve, reject) => {
    const rl = readline.createInterface({ input: child.stdout });
    rl.once("line", resolve);
    child.once("exit", (code) => reject(new Error(`fake gateway exited with ${code}`)));
  });
  const [, port, controlPort] = line.split(" ").map(Number);
  const control = net.connect(controlPort, "127.0.0.1");
  const lines = readline.createInterface({ input: control });
  const pending = [];
  lines.on("line", (l) => pending.shift()(JSON.parse(l)));
  const command = (cmd) => new Promise((resolve) => { pending.push(resolve); control.write(JSON.stringify(cmd) + "\n"); });
  const stop = () => { control.destroy(); child.kill("SIGTERM"); rmSync(dir, { recursive: true, force: true }); };
  return { port, command, stop };
}

// Collects every event of the client so a test can wait for one matching a predicate.
function recorder(ib) {
  const seen = [];
  const waiters = [];
  const decodeProblems = [];
  const names = ["connected", "disconnected", "server", "error", "managedAccounts", "nextValidId", "accountSummary",
    "accountSummaryEnd", "position", "positionEnd", "openOrder", "orderStatus", "openOrderEnd", "execDetails",
    "commissionReport", "symbolSamples", "contractDetails", "contractDetailsEnd", "pnl", "info",
    "tickPrice", "tickSize", "tickString", "marketDataType", "tickReqParams", "updateMktDepth", "updateMktDepthL2",
    "tickByTickAllLast", "mktDepthExchanges", "completedOrder",
    "completedOrdersEnd", "execDetailsEnd"];
  for (const name of names) {
    assert.ok(EventName[name], `the client has no event ${name}`);
    ib.on(EventName[name], (...args) => {
      if (name === "error" && /Decoding error|Underrun error|unprocessed data/.test(String(args[0]?.message))) {
        decodeProblems.push(args[0].message);
      }
      seen.push({ name, args });
      for (const w of [...waiters]) {
        if (w.name === name && w.match(...args)) {
          waiters.splice(waiters.indexOf(w), 1);
          w.resolve(args);
        }
      }
    });
  }
  const wait = (name, match = () => true, ms = 5000) => {
    const earlier = seen.find((e) => e.name === name && !e.taken && match(...e.args));
    if (earlier) { earlier.taken = true; return Promise.resolve(earlier.args); }
    return new Promise((resolve, reject) => {
      const w = { name, match, resolve: (a) => { clearTimeout(timer); seen.find((e) => e.args === a).taken = true; resolve(a); } };
      const timer = setTimeout(() => { waiters.splice(waiters.indexOf(w), 1); reject(new Error(`no ${name} within ${ms} ms`)); }, ms);
      waiters.push(w);
    });
  };
  return { seen, wait, decodeProblems };
}

for (const version of [176, 177, 178]) {
  test(`@stoqey/ib consumes every answer of the fake exactly at server version ${version}`, async () => {
    const fake = await startFake({ server_version: version });
    const ib = new IBApi({ host: "127.0.0.1", port: fake.port });
    const ev = recorder(ib);
    try {
      ib.connect(7);
      const [serverVersion, connectionTime] = await ev.wait("server");
      assert.equal(serverVersion, version);
      assert.equal(connectionTime, "20250415 19:38:30 EST");
      await ev.wait("connected");
      assert.deepEqual(await ev.wait("managedAccounts"), ["DU1234567,DU7654321"]);
      assert.deepEqual(await ev.wait("nextValidId"), [12]);

      ib.reqManagedAccts();
      await ev.wait("managedAccounts");
      ib.reqIds(1);
      assert.deepEqual(await ev.wait("nextValidId"), [12]);

      ib.reqAccountSummary(9001, "All", "NetLiquidation,AccountType,$LEDGER:ALL");
      assert.deepEqual(await ev.wait("accountSummary"), [9001, "DU1234567", "NetLiquidation", "100000.50", "USD"]);
      await ev.wait("accountSummaryEnd", (id) => id === 9001);
      ib.cancelAccountSummary(9001);

      ib.reqPositions();
      const [account, contract, pos, avgCost] = await ev.wait("position");
      assert.deepEqual([account, contract.conId, contract.symbol, contract.tradingClass, pos, avgCost],
                       ["DU1234567", 265598, "AAPL", "NMS", 100, 150.25]);
      await ev.wait("positionEnd");
      ib.cancelPositions();

      ib.reqAllOpenOrders();
      const [orderId, openContract, order, state] = await ev.wait("openOrder", (id) => id === 5);
      assert.deepEqual([orderId, openContract.symbol, order.action, order.totalQuantity, order.orderType, order.lmtPrice,
                        order.tif, order.account, order.clientId, order.permId, state.status],
                       [5, "AAPL", "BUY", 10, "LMT", 101.5, "GTC", "DU1234567", 3, 77, "PreSubmitted"]);
      // Trailing fields decoded in place show the whole message lined up.
      assert.deepEqual([order.minCompeteSize, order.competeAgainstBestOffset], [100, 0.02]);
      const status = await ev.wait("orderStatus", (id) => id === 5);
      assert.deepEqual(status.slice(0, 5), [5, "PreSubmitted", 0, 10, 0]);
      await ev.wait("openOrderEnd");

      ib.placeOrder(12, { symbol: "AAPL", secType: SecType.STK, exchange: "SMART", currency: "USD" },
                    { action: OrderAction.BUY, totalQuantity: 100, orderType: OrderType.LMT, lmtPrice: 150.25,
                      tif: "GTC", account: "DU1234567", transmit: true });
      const placed = await ev.wait("openOrder", (id) => id === 12);
      assert.deepEqual([placed[2].lmtPrice, placed[2].tif, placed[3].status], [150.25, "GTC", "Submitted"]);
      await ev.wait("orderStatus", (id, st) => id === 12 && st === "Submitted");

      ib.placeOrder(13, { symbol: "AAPL", secType: SecType.STK, exchange: "SMART", currency: "USD" },
                    { action: OrderAction.SELL, totalQuantity: 10, orderType: OrderType.MKT, tif: "DAY",
                      account: "DU1234567", transmit: true });
      const [, fillContract, execution] = await ev.wait("execDetails", (req, c, e) => e.orderId === 13);
      assert.deepEqual([fillContract.symbol, execution.side, execution.shares, execution.price, execution.acctNumber,
                        execution.lastLiquidity],
                       ["AAPL", "SLD", 10, 187.5, "DU1234567", 2]);
      if (version >= 178) assert.equal(execution.pendingPriceRevision, false);
      await ev.wait("orderStatus", (id, st, filled) => id === 13 && st === "Filled" && filled === 10);
      const [commission] = await ev.wait("commissionReport");
      assert.equal(commission.commission, 1);

      ib.cancelOrder(12);
      await ev.wait("orderStatus", (id, st) => id === 12 && st === "Cancelled");
      await ev.wait("error", (err, code, id) => code === 202 && id === 12);
      ib.cancelOrder(4242);
      await ev.wait("error", (err, code, id) => code === 10147 && id === 4242);

      ib.reqMatchingSymbols(9000, "appl");
      const [req, descriptions] = await ev.wait("symbolSamples");
      assert.equal(req, 9000);
      assert.deepEqual([descriptions[0].contract.conId, descriptions[0].contract.primaryExch,
                        descriptions[0].derivativeSecTypes],
                       [265598, "NASDAQ", ["OPT", "WAR"]]);
      assert.equal(descriptions[0].contract.description, "APPLE INC");

      ib.reqContractDetails(9002, { symbol: "AAPL", secType: SecType.STK, exchange: "SMART", currency: "USD" });
      const [, details] = await ev.wait("contractDetails", (id) => id === 9002);
      assert.deepEqual([details.contract.conId, details.minTick, details.longName, details.contract.primaryExch,
                        details.stockType, details.suggestedSizeIncrement],
                       [265598, 0.01, "APPLE INC", "NASDAQ", "COMMON", 100]);
      await ev.wait("contractDetailsEnd", (id) => id === 9002);
      ib.reqContractDetails(9003, { symbol: "NOPE", secType: SecType.STK, exchange: "SMART", currency: "USD" });
      await ev.wait("error", (err, code, id) => code === 200 && id === 9003);

      ib.reqPnL(9100, "DU1234567", "");
      const first = await ev.wait("pnl", (id) => id === 9100);
      assert.deepEqual(first.slice(0, 3), [9100, -125.5, 310.25]);
      await fake.command({ cmd: "pnl", values: [1.5, 2.5, 3.5] });
      assert.deepEqual(await ev.wait("pnl", (id, d) => id === 9100 && d === 1.5), [9100, 1.5, 2.5, 3.5]);
      ib.cancelPnL(9100);

      // Order history. At 176 that client skips no faProfile in completedOrder (it tests its own
      // message version, not the server's) and would read one field off; TWS's layout is the
      // fake's, so the completed orders are checked at 177 and 178.
      if (version >= 177) {
        ib.reqCompletedOrders(true);  // API orders only: the manual one stays out
        const [doneContract, done, doneState] = await ev.wait("completedOrder");
        assert.deepEqual([doneContract.conId, doneContract.symbol, done.action, done.orderType, done.account,
                          done.permId, done.filledQuantity, doneState.completedTime, doneState.completedStatus, doneState.status],
                         [265598, "AAPL", "BUY", "MKT", "DU1234567", 501, 100, "20250415 10:00:05 America/New_York",
                          "Filled Size: 100", "Filled"]);
        // The trailing fields decoded in place show the whole message lined up.
        assert.deepEqual([done.minCompeteSize, done.competeAgainstBestOffset], [100, 0.02]);
        await ev.wait("completedOrdersEnd");
        assert.equal(ev.seen.filter((e) => e.name === "completedOrder").length, 1);
        ib.reqCompletedOrders(false);
        const [, cancelled, cancelledState] = await ev.wait("completedOrder", (c, o) => o.permId === 502);
        assert.deepEqual([cancelled.lmtPrice, cancelled.tif, cancelled.totalQuantity, cancelled.filledQuantity,
                          cancelledState.status], [410.5, "GTC", 20, 5, "Cancelled"]);
        await ev.wait("completedOrdersEnd");
      }
      ib.reqExecutions(9400, { clientId: 0, acctCode: "DU7654321", time: "20250415-14:00:00" });
      const [execReq, execContract, fill] = await ev.wait("execDetails", (req) => req === 9400);
      assert.deepEqual([execReq, execContract.symbol, fill.execId, fill.side, fill.shares, fill.price, fill.permId,
                        fill.acctNumber, fill.time],
                       [9400, "MSFT", "0000e0d5.67fe0002.01.01", "SLD", 5, 410.5, 502, "DU7654321",
                        "20250415 10:30:00 America/New_York"]);
      const [fillCommission] = await ev.wait("commissionReport", (c) => c.execId === "0000e0d5.67fe0002.01.01");
      assert.equal(fillCommission.commission, 1);
      assert.deepEqual(await ev.wait("execDetailsEnd", (req) => req === 9400), [9400]);
      assert.equal(ev.seen.filter((e) => e.name === "execDetails" && e.args[0] === 9400).length, 1);

      // A round trip after the last request: the fake has read everything before it.
      ib.reqIds(1);
      await ev.wait("nextValidId");
      const recorded = await fake.command({ cmd: "recorded" });
      assert.deepEqual(recorded.failures, [], "the fake found request layouts it does not expect");
      assert.deepEqual(ev.decodeProblems, [], "the independent client could not decode an answer exactly");
      const ids = new Set(recorded.recorded.map((m) => m.id));
      for (const id of ["71", "17", "8", "62", "63", "61", "64", "16", "3", "4", "81", "9", "92", "93", "7",
                        ...(version >= 177 ? ["99"] : [])]) {
        assert.ok(ids.has(id), `request ${id} was not exercised`);
      }
    } finally {
      ib.disconnect();
      fake.stop();
    }
  });
}

const market = {
  quotes: { AAPL: { bid: 187.49, bid_size: 300, ask: 187.51, ask_size: 200, last: 187.5, last_size: 100,
                    volume: 1234567, close: 185.1, time: 1744745911 },
            DLYD: { bid: 10.5, bid_size: 10, ask: 10.6, ask_size: 20, last: 10.55, last_size: 5, volume: 1000,
                    close: 10.0, time: 1744745913 } },
  delayed_symbols: ["DLYD"],
  books: { AAPL: { bids: [[187.49, 300, "ARCA"], [187.48, 500, "NSDQ"]], asks: [[187.51, 200, "ARCA"]] } },
  prints: { AAPL: [[187.5, 100, "NASDAQ", 1744745911]] },
};
const stock = (symbol) => ({ symbol, secType: SecType.STK, exchange: "SMART", currency: "USD" });

test("@stoqey/ib consumes the fake's market data, depth and tick-by-tick answers exactly", async () => {
  const fake = await startFake(market);
  const ib = new IBApi({ host: "127.0.0.1", port: fake.port });
  const ev = recorder(ib);
  try {
    ib.connect(7);
    await ev.wait("nextValidId");

    ib.reqMktData(9001, stock("AAPL"), "", false, false);
    await ev.wait("tickReqParams", (id) => id === 9001);
    assert.deepEqual(await ev.wait("marketDataType", (id) => id === 9001), [9001, 1]);
    assert.deepEqual((await ev.wait("tickPrice", (id, t) => id === 9001 && t === 1)).slice(0, 3), [9001, 1, 187.49]);
    assert.deepEqual((await ev.wait("tickPrice", (id, t) => id === 9001 && t === 2)).slice(0, 3), [9001, 2, 187.51]);
    assert.deepEqual((await ev.wait("tickPrice", (id, t) => id === 9001 && t === 9)).slice(0, 3), [9001, 9, 185.1]);
    assert.deepEqual(await ev.wait("tickSize", (id, t) => id === 9001 && t === 8), [9001, 8, 1234567]);
    assert.deepEqual(await ev.wait("tickString", (id, t) => id === 9001 && t === 45), [9001, 45, "1744745911"]);
    await fake.command({ cmd: "tick", symbol: "AAPL", type: 4, price: 187.52, size: 7 });
    assert.deepEqual((await ev.wait("tickPrice", (id, t, p) => id === 9001 && p === 187.52)).slice(0, 3),
                     [9001, 4, 187.52]);
    ib.cancelMktData(9001);

    // Live data refused, then delayed data after the data type changes.
    ib.reqMktData(9002, stock("DLYD"), "", false, false);
    await ev.wait("error", (err, code, id) => code === 354 && id === 9002);
    ib.reqMarketDataType(3);
    ib.reqMktData(9003, stock("DLYD"), "", false, false);
    assert.deepEqual(await ev.wait("marketDataType", (id) => id === 9003), [9003, 3]);
    assert.deepEqual((await ev.wait("tickPrice", (id, t) => id === 9003 && t === 66)).slice(0, 3), [9003, 66, 10.5]);
    assert.deepEqual(await ev.wait("tickSize", (id, t) => id === 9003 && t === 74), [9003, 74, 1000]);
    ib.cancelMktData(9003);
    ib.reqMktData(9004, stock("NOPE"), "", false, false);
    await ev.wait("error", (err, code, id) => code === 200 && id === 9004);

    ib.reqMktDepth(9200, stock("AAPL"), 10, true);
    assert.deepEqual(await ev.wait("updateMktDepthL2", (id, pos, mm, op, side) => id === 9200 && side === 1 && pos === 1),
                     [9200, 1, "NSDQ", 0, 1, 187.48, 500, true]);
    await fake.command({ cmd: "depth", symbol: "AAPL", op: 2, side: 0, position: 0 });
    assert.deepEqual((await ev.wait("updateMktDepthL2", (id, pos, mm, op) => id === 9200 && op === 2)).slice(0, 5),
                     [9200, 0, "ARCA", 2, 0]);
    ib.cancelMktDepth(9200, true);
    ib.reqMktDepth(9201, stock("AAPL"), 5, false);
    assert.deepEqual(await ev.wait("updateMktDepth", (id, pos, op, side) => id === 9201 && side === 0),
                     [9201, 0, 0, 0, 187.51, 200]);
    ib.cancelMktDepth(9201, false);
    ib.reqMktDepthExchanges();
    const [exchanges] = await ev.wait("mktDepthExchanges");
    assert.deepEqual(exchanges.map((e) => e.exchange), ["ISLAND", "NYSE"]);

    ib.reqTickByTickData(9300, stock("AAPL"), "AllLast", 0, false);
    const print = await ev.wait("tickByTickAllLast", (id) => id === 9300);
    assert.deepEqual([print[0], print[1], String(print[2]), print[3], print[4], print[6]],
                     [9300, 2, "1744745911", 187.5, 100, "NASDAQ"]);
    await fake.command({ cmd: "print", symbol: "AAPL", price: 187.55, size: 3, exchange: "ARCA", time: 1744745920 });
    assert.deepEqual((await ev.wait("tickByTickAllLast", (id, t, time, p) => id === 9300 && p === 187.55)).slice(3, 5),
                     [187.55, 3]);
    ib.cancelTickByTickData(9300);

    ib.reqIds(1);
    await ev.wait("nextValidId");
    const recorded = await fake.command({ cmd: "recorded" });
    assert.deepEqual(recorded.failures, [], "the fake found request layouts it does not expect");
    assert.deepEqual(ev.decodeProblems, [], "the independent client could not decode an answer exactly");
    const ids = new Set(recorded.recorded.map((m) => m.id));
    for (const id of ["1", "2", "59", "10", "11", "82", "97", "98"]) {
      assert.ok(ids.has(id), `request ${id} was not exercised`);
    }
  } finally {
    ib.disconnect();
    fake.stop();
  }
});

test("@stoqey/ib sees the fake's fault modes as a real gateway would show them", async () => {
  for (const mode of ["close_before_version", "reject_client_id"]) {
    const fake = await startFake({ mode });
    const ib = new IBApi({ host: "127.0.0.1", port: fake.port });
    const ev = recorder(ib);
    try {
      ib.connect(7);
      if (mode === "reject_client_id") {
        // The notice carries id -1, so this client files it among the connection-level infos.
        const [message] = await ev.wait("info", (m, c) => c === 326);
        assert.match(message, /client id is already in use/);
      }
      await ev.wait("disconnected");
    } finally {
      ib.disconnect();
      fake.stop();
    }
  }
});
