// Runs the Khronos glTF validator on each file named on the command line and prints one
// line per file with its counts, then every error and warning. Exit status 1 when any file
// has an error or a warning (or cannot be read), else 0.
import { readFile } from "node:fs/promises";
import { basename } from "node:path";
import validator from "gltf-validator";

let bad = false;
for (const path of process.argv.slice(2)) {
  let report;
  try {
    const bytes = new Uint8Array(await readFile(path));
    report = await validator.validateBytes(bytes, {
      uri: basename(path),
      maxIssues: 100,
      externalResourceFunction: () => Promise.reject(new Error("no external resources")),
    });
  } catch (e) {
    console.log(`${path}: cannot validate: ${e}`);
    bad = true;
    continue;
  }
  const i = report.issues;
  console.log(`${path}: ${i.numErrors} errors, ${i.numWarnings} warnings, ${i.numInfos} infos, ` +
              `${i.numHints} hints`);
  for (const m of i.messages)
    if (m.severity <= 1) console.log(`  ${m.severity === 0 ? "error" : "warning"} ${m.code} ` +
                                     `${m.pointer ?? ""}: ${m.message}`);
  if (i.numErrors > 0 || i.numWarnings > 0) bad = true;
}
process.exit(bad ? 1 : 0);
