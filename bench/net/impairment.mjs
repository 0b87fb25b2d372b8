// The network rules of one scenario, applied to the whole private namespace this harness runs in
// (its only interface is lo): random UDP loss with nftables on the input hook (each packet meets
// it once, so N % is N % per direction; a drop on the output hook would fail the sender's sendto
// instead) and a rate cap with a token bucket on lo. Delay is not offered: the kernel has no netem.
import { execFileSync } from 'node:child_process';

const kTable = 'netbench';

function run(program, args) {
    execFileSync(program, args, { stdio: ['ignore', 'ignore', 'pipe'] });
}

// True when this process sees no interface but lo: the rules below must never reach a real one.
export function inPrivateNamespace() {
    const links = execFileSync('ip', ['-o', 'link', 'show'], { encoding: 'utf8' })
        .split('\n')
        .filter(Boolean)
        .map((line) => line.split(':')[1].trim());
    return links.length === 1 && links[0] === 'lo';
}

export function prepareLoopback() {
    // Big loopback frames would not fit the token bucket's burst: use an Ethernet-sized MTU.
    run('ip', ['link', 'set', 'lo', 'mtu', '1500', 'up']);
}

export function clearImpairment() {
    try {
        run('nft', ['delete', 'table', 'inet', kTable]);
    } catch {
        // no table: nothing to remove
    }
    try {
        run('tc', ['qdisc', 'del', 'dev', 'lo', 'root']);
    } catch {
        // no qdisc: nothing to remove
    }
}

// { lossPercent, capKbit } of a scenario; either may be absent.
export function applyImpairment({ lossPercent = 0, capKbit = 0 }) {
    clearImpairment();
    if (lossPercent > 0) {
        run('nft', ['add', 'table', 'inet', kTable]);
        run('nft', ['add', 'chain', 'inet', kTable, 'input', '{ type filter hook input priority 0; }']);
        run('nft', ['add', 'rule', 'inet', kTable, 'input', 'meta', 'l4proto', 'udp', 'numgen',
            'random', 'mod', '100', '<', String(lossPercent), 'drop']);
    }
    if (capKbit > 0) {
        run('tc', ['qdisc', 'add', 'dev', 'lo', 'root', 'tbf', 'rate', `${capKbit}kbit`, 'burst',
            '32kbit', 'latency', '100ms']);
    }
}
