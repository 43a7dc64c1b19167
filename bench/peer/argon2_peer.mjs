// Argon2id hashes per second of the npm @node-rs/argon2 package with the
// service's settings (m=65536 KiB, t=3, p=4, 32-byte tag):
//   node argon2_peer.mjs CONNS SECONDS
// At 1, hashSync in a loop; above, CONNS hash() calls kept in flight.
// Prints the rate.
import { hash, hashSync, Algorithm } from "@node-rs/argon2";

const conns = Number(process.argv[2] ?? 1);
const seconds = Number(process.argv[3] ?? 10);
const options = {
  algorithm: Algorithm.Argon2id, memoryCost: 65536, timeCost: 3,
  parallelism: 4, outputLen: 32,
};
const password = "correct horse battery";

hashSync(password, options);  // warm-up
let done = 0;
const start = performance.now();
const end = start + seconds * 1000;
if (conns <= 1) {
  while (performance.now() < end) {
    hashSync(password, options);
    done++;
  }
} else {
  const worker = async () => {
    while (performance.now() < end) {
      await hash(password, options);
      done++;
    }
  };
  await Promise.all(Array.from({ length: conns }, worker));
}
const elapsed = (performance.now() - start) / 1000;
console.log((done / elapsed).toFixed(1));
