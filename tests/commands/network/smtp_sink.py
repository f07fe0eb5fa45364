"""A mail sink for the mail tests, on aiosmtpd.

Usage: smtp_sink.py FOLDER HOST PORT [USER PASSWORD]
Every message becomes FOLDER/NNNN.eml: "MAIL FROM: ...", "RCPT TO: ..." (one
line per recipient), "AUTH: <user or ->", a blank line, then the data as
received. Recipients starting with "reject" are refused with 550; a message
whose data holds "slow-please" is answered after half a second. With USER and
PASSWORD the server offers AUTH (also without TLS) and accepts only those.
Prints "ready" when it listens; ends when its standard input closes.
"""
import asyncio
import itertools
import os
import sys

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

folder, host, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
credentials = (sys.argv[4], sys.argv[5]) if len(sys.argv) > 5 else None
numbers = itertools.count()


class Sink:
    async def handle_RCPT(self, server, session, envelope, address, options):
        if address.startswith("reject"):
            return "550 5.1.1 no such mailbox"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if b"slow-please" in envelope.original_content:
            await asyncio.sleep(0.5)
        user = "-"
        if session.authenticated and isinstance(session.auth_data, LoginPassword):
            user = session.auth_data.login.decode()
        head = "MAIL FROM: %s\r\n" % envelope.mail_from
        head += "".join("RCPT TO: %s\r\n" % r for r in envelope.rcpt_tos)
        head += "AUTH: %s\r\n\r\n" % user
        name = os.path.join(folder, "%04d.eml" % next(numbers))
        with open(name + ".part", "wb") as f:
            f.write(head.encode() + envelope.original_content)
        os.rename(name + ".part", name)
        return "250 Message accepted"


def authenticate(server, session, envelope, mechanism, data):
    ok = (isinstance(data, LoginPassword) and credentials is not None
          and data.login.decode() == credentials[0]
          and data.password.decode() == credentials[1])
    return AuthResult(success=ok, handled=False, auth_data=data)


options = {}
if credentials:
    options = dict(authenticator=authenticate, auth_require_tls=False)
controller = Controller(Sink(), hostname=host, port=port, **options)
controller.start()
print("ready", flush=True)
sys.stdin.read()
controller.stop()
