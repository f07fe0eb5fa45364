"""FTP peers for the tests, on loopback.

  ftp_peer.py dos PORT ROOT USER PASS     pyftpdlib answering LIST in DOS lines
  ftp_peer.py proxy PORT UPSTREAM_PORT LOG  a proxy that speaks the login
                                          dialogues, writes what it was sent to
                                          LOG, then relays to the upstream server
  ftp_peer.py cut PORT                    logs anyone in, then closes everything
                                          in the middle of the first RETR
Each prints "ready" once it listens.
"""
import os
import socket
import sys
import threading
import time


def dos_server(port, root, user, password):
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.filesystems import AbstractedFS
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.servers import FTPServer

    class DosFS(AbstractedFS):
        def format_list(self, basedir, listing, ignore_err=True):
            for name in listing:
                path = os.path.join(basedir, name)
                st = os.stat(path)
                stamp = time.strftime("%m-%d-%y  %I:%M%p", time.localtime(st.st_mtime))
                size = "<DIR>         " if os.path.isdir(path) else "%14d" % st.st_size
                yield ("%s       %s %s\r\n" % (stamp, size, name)).encode("utf8")

    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, root, perm="elradfmwMT")
    handler = FTPHandler
    handler.authorizer = authorizer
    handler.abstracted_fs = DosFS
    handler.banner = "Microsoft FTP Service"
    server = FTPServer(("127.0.0.1", port), handler)
    print("ready", flush=True)
    server.serve_forever()


def lines(sock):
    buffer = b""
    while True:
        while b"\n" not in buffer:
            data = sock.recv(4096)
            if not data:
                return
            buffer += data
        line, buffer = buffer.split(b"\n", 1)
        yield line.rstrip(b"\r").decode("latin-1")


def relay(a, b):
    try:
        while True:
            data = a.recv(65536)
            if not data:
                break
            b.sendall(data)
    except OSError:
        pass
    for s in (a, b):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def proxy_client(client, upstream_port, log):
    def say(text):
        client.sendall((text + "\r\n").encode("latin-1"))

    def record(line):
        with open(log, "a") as f:
            f.write(line + "\n")

    upstream = None
    upstream_lines = None

    def connect():
        nonlocal upstream, upstream_lines
        upstream = socket.create_connection(("127.0.0.1", upstream_port))
        upstream_lines = lines(upstream)
        reply = next(upstream_lines)
        while reply[3:4] == "-":
            reply = next(upstream_lines)

    def forward_user(user):
        upstream.sendall(("USER %s\r\n" % user).encode("latin-1"))
        reply = next(upstream_lines)
        say(reply)

    say("220 proxy ready")
    incoming = lines(client)
    for line in incoming:
        record(line)
        word, _, rest = line.partition(" ")
        word = word.upper()
        if word in ("HOST", "OPEN", "SITE"):
            connect()
            say("220 connected to " + rest)
        elif word == "USER" and upstream is None and "!" in rest:
            connect()
            forward_user(rest.split("!", 1)[1])
            break
        elif word == "USER" and upstream is None and "@" in rest:
            connect()
            forward_user(rest.split("@", 1)[0])
            break
        elif word == "USER" and upstream is None:
            say("331 proxy password please")
        elif word == "PASS" and upstream is None:
            say("230 proxy login ok")
        elif word == "USER":
            upstream.sendall((line + "\r\n").encode("latin-1"))
            break
        else:
            say("500 not understood by the proxy")
    if upstream is None:
        client.close()
        return
    threading.Thread(target=relay, args=(upstream, client), daemon=True).start()
    relay(client, upstream)


def proxy(port, upstream_port, log):
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(8)
    print("ready", flush=True)
    while True:
        client, _ = listener.accept()
        threading.Thread(target=proxy_client, args=(client, upstream_port, log), daemon=True).start()


def cut_client(client):
    def say(text):
        client.sendall((text + "\r\n").encode())

    say("220 cut ready")
    data_listener = None
    for line in lines(client):
        word = line.split(" ")[0].upper()
        if word == "USER":
            say("331 password")
        elif word == "PASS":
            say("230 in")
        elif word == "SYST":
            say("215 UNIX Type: L8")
        elif word == "PWD":
            say('257 "/" is here')
        elif word == "REST":
            say("350 ok")
        elif word == "PASV" or word == "EPSV":
            data_listener = socket.socket()
            data_listener.bind(("127.0.0.1", 0))
            data_listener.listen(1)
            p = data_listener.getsockname()[1]
            if word == "PASV":
                say("227 Entering Passive Mode (127,0,0,1,%d,%d)" % (p >> 8, p & 255))
            else:
                say("229 Entering Extended Passive Mode (|||%d|)" % p)
        elif word == "RETR" and data_listener is not None:
            say("150 here it comes")
            data, _ = data_listener.accept()
            data.sendall(b"x" * 5000)
            time.sleep(0.2)
            data.close()
            client.close()
            return
        else:
            say("200 ok")


def cut(port):
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(8)
    print("ready", flush=True)
    while True:
        client, _ = listener.accept()
        threading.Thread(target=cut_client, args=(client,), daemon=True).start()


if __name__ == "__main__":
    mode = sys.argv[1]
    if mode == "dos":
        dos_server(int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5])
    elif mode == "proxy":
        proxy(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4])
    elif mode == "cut":
        cut(int(sys.argv[2]))
