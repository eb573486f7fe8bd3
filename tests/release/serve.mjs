// A loopback file server for the release test: serves the files of one folder by name (the update
// manifest and packages) on a free port of 127.0.0.1, and prints the port.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

const root = process.argv[2];
const server = http.createServer((req, res) => {
  const name = path.basename(decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname));
  fs.readFile(path.join(root, name), (err, data) => {
    if (err) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not here');
      return;
    }
    res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
    res.end(data);
  });
});
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
