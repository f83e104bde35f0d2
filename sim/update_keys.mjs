// Throw-away keys of the update-server stand-in, made at test time: a
// minisign key pair (minisign tool) and a certificate authority with one
// server certificate (openssl tool).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';

/** A key pair without a password at `prefix`.pub / `prefix`.key. */
export function makeMinisignKey(prefix) {
  const pub = `${prefix}.pub`;
  const sec = `${prefix}.key`;
  fs.rmSync(pub, { force: true });
  fs.rmSync(sec, { force: true });
  execFileSync('minisign', ['-G', '-W', '-p', pub, '-s', sec], { stdio: 'ignore' });
  return { pub, sec, pubBase64: fs.readFileSync(pub).toString('base64') };
}

/** The base64 text of a prehashed minisign signature of `file`. */
export function signFile(key, file, trustedComment = `timestamp:${Math.floor(Date.now() / 1000)}\tfile:${path.basename(file)}`) {
  const sig = `${file}.${path.basename(key.sec)}.minisig`;
  execFileSync('minisign', ['-S', '-s', key.sec, '-m', file, '-x', sig, '-t', trustedComment], { stdio: 'ignore' });
  const text = fs.readFileSync(sig);
  fs.rmSync(sig, { force: true });
  return text.toString('base64');
}

/** A CA (dir/ca.pem) and a certificate for `name` (a host name or an IP address) signed by it. */
export function makeTestCertificate(dir, name) {
  const file = (n) => path.join(dir, n);
  const openssl = (...args) => execFileSync('openssl', args, { stdio: ['ignore', 'ignore', 'pipe'] });
  openssl('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', '/CN=Qel test update CA',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign',
    '-keyout', file('ca.key'), '-out', file('ca.pem'));
  openssl('req', '-newkey', 'rsa:2048', '-nodes', '-subj', `/CN=${name}`, '-keyout', file('server.key'), '-out', file('server.csr'));
  const san = net.isIP(name) ? `IP:${name}` : `DNS:${name}`;
  fs.writeFileSync(file('server.ext'), `subjectAltName=${san}\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n`);
  openssl('x509', '-req', '-in', file('server.csr'), '-CA', file('ca.pem'), '-CAkey', file('ca.key'), '-CAcreateserial',
    '-days', '2', '-extfile', file('server.ext'), '-out', file('server.pem'));
  return { key: fs.readFileSync(file('server.key')), cert: fs.readFileSync(file('server.pem')), caFile: file('ca.pem') };
}
