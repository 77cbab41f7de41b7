// An sACN source for the tests, made of the npm sacn package. Standard input,
// one JSON object a line: first the set-up
//   {"universe": 1, "priority": 150, "sourceName": "...", "cid": "<32 hex>",
//    "iface": "198.18.0.2", "refreshHz": 0}
// then one frame a line, raw levels of slots 1..n: {"levels": [255, 0, 7]}.
// Standard output: {"ready": true} once set up, {"sent": N} when frame N
// (from 0) has gone to the socket, {"error": "..."} on failure. Ends when
// standard input closes.
'use strict';

const readline = require('readline');
const { Sender } = require('sacn');

const say = (object) => process.stdout.write(`${JSON.stringify(object)}\n`);

let sender = null;
let frames = 0;

function setUp(options) {
    sender = new Sender({
        universe: options.universe,
        // Binding to the interface's address also makes it the multicast
        // interface: the test namespaces have no route to multicast.
        iface: options.iface,
        reuseAddr: true,
        minRefreshRate: options.refreshHz || 0,
        defaultPacketOptions: {
            cid: Buffer.from(options.cid, 'hex'),
            sourceName: options.sourceName,
            priority: options.priority,
            // Levels 0-255, not the package's default percentages.
            useRawDmxValues: true,
        },
    });
    sender.on('error', (error) => say({ error: error.message }));
    say({ ready: true });
}

async function send(levels) {
    const payload = {};
    levels.forEach((level, index) => {
        payload[index + 1] = level;
    });
    await sender.send({ payload });
    say({ sent: frames++ });
}

// Lines are handled one after another, so frames go out in their order.
let queue = Promise.resolve();
const lines = readline.createInterface({ input: process.stdin });
lines.on('line', (line) => {
    queue = queue
        .then(() => {
            const message = JSON.parse(line);
            return sender === null ? setUp(message) : send(message.levels);
        })
        .catch((error) => say({ error: error.message }));
});
lines.on('close', () => {
    queue.then(() => {
        if (sender !== null) sender.close();
        process.exit(0);
    });
});
