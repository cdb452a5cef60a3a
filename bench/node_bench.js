'use strict';
// The Node.js package's cost per one-shot call: query() against the same
// sonoquery run by the least glue that does the job (spawn, collect standard
// output, wait for the end, parse the JSON), in one process, one call of each
// per pass in alternating order, so that both see the same machine.
//
//   node bench/node_bench.js SONOQUERY ENDPOINT_ID [pairs]
const { spawn } = require('node:child_process');
const path = require('node:path');
const sonoquery = require(path.join(__dirname, '..', 'node'));

const [exe, id, pairsArgument = '200'] = process.argv.slice(2);
const pairs = Number(pairsArgument);

function direct() {
  return new Promise((resolve, reject) => {
    const child = spawn(exe, [id], { stdio: ['ignore', 'pipe', 'pipe'], windowsHide: true });
    const stdout = [];
    child.stdout.on('data', (chunk) => stdout.push(chunk));
    child.stderr.resume();
    child.on('error', reject);
    child.on('close', (status) => {
      if (status === 0) resolve(JSON.parse(Buffer.concat(stdout).toString('utf8')));
      else reject(new Error(`exit status ${status}`));
    });
  });
}

const viaPackage = () => sonoquery.query(id, { executables: { sonoquery: exe } });

async function milliseconds(call) {
  const start = process.hrtime.bigint();
  await call();
  return Number(process.hrtime.bigint() - start) / 1e6;
}

function quantile(values, q) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (sorted.length - 1) * q;
  const low = Math.floor(at);
  return sorted[low] + (sorted[Math.ceil(at)] - sorted[low]) * (at - low);
}

async function main() {
  const expected = JSON.stringify(await direct());
  if (JSON.stringify(await viaPackage()) !== expected) throw new Error('the two ways give different reports');
  const times = { package: [], direct: [] };
  for (let pass = 0; pass < pairs; pass++) {
    const order = pass % 2 === 0 ? ['package', 'direct'] : ['direct', 'package'];
    for (const way of order) times[way].push(await milliseconds(way === 'package' ? viaPackage : direct));
  }
  const ratios = times.package.map((time, i) => time / times.direct[i]);
  const median = (values) => quantile(values, 0.5);
  const row = (name, values) => `${name.padEnd(10)} ${quantile(values, 0.25).toFixed(2).padStart(8)} ${median(values).toFixed(2).padStart(8)} ${quantile(values, 0.75).toFixed(2).padStart(8)}`;
  console.log(`${pairs} pairs of one-shot calls, milliseconds (quartiles)`);
  console.log(`${''.padEnd(10)} ${'25%'.padStart(8)} ${'median'.padStart(8)} ${'75%'.padStart(8)}`);
  console.log(row('package', times.package));
  console.log(row('direct', times.direct));
  console.log(`ratio of the medians: ${(median(times.package) / median(times.direct)).toFixed(3)}`);
  console.log(`paired ratios: median ${median(ratios).toFixed(3)}, quartiles ${quantile(ratios, 0.25).toFixed(3)} and ${quantile(ratios, 0.75).toFixed(3)} (target: at most 1.05)`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
