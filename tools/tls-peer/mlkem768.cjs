// ML-KEM-768 (FIPS 203) through @noble/post-quantum, for the scripted TLS peer on a machine whose python3
// cryptography package has none. The packages come from package-lock.json beside this file (npm ci at build
// time); nothing is fetched here.
//
//   node mlkem768.cjs NODE_MODULES encapsulate PUBLIC_KEY_HEX   prints the ciphertext, then the shared secret
//   node mlkem768.cjs NODE_MODULES public-key SEED_HEX           prints the encapsulation key of seed d || z
'use strict';
const path = require('path');

function fromHex(text, length, what) {
    if (!/^([0-9a-f]{2})*$/i.test(text) || text.length !== 2 * length)
        throw new Error(`${what}: ${length} bytes in hex expected`);
    return Uint8Array.from(Buffer.from(text, 'hex'));
}

function hex(bytes) {
    return Buffer.from(bytes).toString('hex');
}

function main(argv) {
    const [modules, operation, argument] = argv;
    if (!modules || !argument)
        throw new Error('usage: mlkem768.cjs NODE_MODULES encapsulate|public-key HEX');
    const { ml_kem768 } = require(path.join(path.resolve(modules), '@noble/post-quantum/ml-kem.js'));
    if (operation === 'encapsulate') {
        const { cipherText, sharedSecret } = ml_kem768.encapsulate(fromHex(argument, 1184, 'public key'));
        return `${hex(cipherText)}\n${hex(sharedSecret)}\n`;
    }
    if (operation === 'public-key')
        return `${hex(ml_kem768.keygen(fromHex(argument, 64, 'seed')).publicKey)}\n`;
    throw new Error(`unknown operation ${operation}`);
}

try {
    process.stdout.write(main(process.argv.slice(2)));
} catch (error) {
    process.stderr.write(`mlkem768.cjs: ${error.message}\n`);
    process.exit(2);
}
