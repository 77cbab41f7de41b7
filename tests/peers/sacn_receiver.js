// An sACN receiver for the tests, made of the npm sacn package. Standard
// input: one line of set-up, {"universes": [1, 2], "iface": "198.18.0.1"}.
// Standard output, one JSON object a line: {"packet": {...}} for every
// packet it takes (terminated and preview ones too, as the package delivers
// them), {"complaint": "PacketCorruption" | "PacketOutOfOrder" | "error",
// "message": "..."} for what the package rejects. Ends when standard input
// closes.
'use strict';

const readline = require('readline');
const { Receiver } = require('sacn');

const say = (object) => process.stdout.write(`${JSON.stringify(object)}\n`);

let receiver = null;

function setUp(options) {
    receiver = new Receiver({ universes: options.universes, iface: options.iface, reuseAddr: true });
    receiver.on('packet', (packet) => {
        const slots = packet.payloadAsBuffer;
        say({
            packet: {
                universe: packet.universe,
                sourceName: packet.sourceName,
                cid: packet.cid.toString('hex'),
                priority: packet.priority,
                sequence: packet.sequence,
                options: packet.options,
                syncUniverse: packet.syncUniverse,
                sourceAddress: packet.sourceAddress,
                // The package keeps the START code to itself; it delivers
                // only START code 0 and calls any other corruption.
                startCode: typeof packet.startCode === 'number' ? packet.startCode : null,
                slots: slots === null ? '' : slots.toString('hex'),
            },
        });
    });
    for (const complaint of ['PacketCorruption', 'PacketOutOfOrder', 'error']) {
        receiver.on(complaint, (error) => say({ complaint, message: error.message }));
    }
}

const lines = readline.createInterface({ input: process.stdin });
lines.on('line', (line) => {
    try {
        if (receiver === null) setUp(JSON.parse(line));
    } catch (error) {
        say({ complaint: 'error', message: error.message });
    }
});
lines.on('close', () => {
    if (receiver !== null) receiver.close();
    process.exit(0);
});
