// Serves the peer page on 127.0.0.1: a page from a loopback origin is a secure context, which
// the browser requires before it hands out its (synthetic) camera and microphone.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const kRoot = join(dirname(fileURLToPath(import.meta.url)), 'page');
const kFiles = new Map([
    ['/peer.html', 'text/html; charset=utf-8'],
    ['/peer.js', 'text/javascript; charset=utf-8'],
]);

// Resolves with { url, close() }; url is the page's address.
export function servePeerPage() {
    const server = createServer(async (request, response) => {
        const type = kFiles.get(request.url);
        if (request.method !== 'GET' || !type) {
            response.writeHead(404).end();
            return;
        }
        try {
            const body = await readFile(join(kRoot, request.url.slice(1)));
            response.writeHead(200, { 'content-type': type }).end(body);
        } catch {
            response.writeHead(500).end();
        }
    });
    return new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(0, '127.0.0.1', () =>
            resolve({
                url: `http://127.0.0.1:${server.address().port}/peer.html`,
                close: () => new Promise((done) => server.close(done)),
            }),
        );
    });
}
