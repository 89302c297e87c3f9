"""ML-KEM-768 for the scripted TLS peer and the hybrid share tests: the first python3's cryptography package
when it has ML-KEM, otherwise node with @noble/post-quantum (mlkem768.cjs beside this file, its packages in the
folder VELORA_TLS_PEER_NODE_MODULES names, installed by npm ci from package-lock.json at build time). Setting
VELORA_TLS_PEER_MLKEM=node takes the node road even where python3 has ML-KEM, so both roads can be run."""
import os
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))


def _cryptography():
    """The cryptography package's ML-KEM module, or None when it has none or node is asked for."""
    if os.environ.get("VELORA_TLS_PEER_MLKEM") == "node":
        return None
    try:
        from cryptography.hazmat.primitives.asymmetric import mlkem
    except ImportError:
        return None
    return mlkem


def _node(operation, argument):
    modules = os.environ.get("VELORA_TLS_PEER_NODE_MODULES", "")
    if not os.path.isdir(os.path.join(modules, "@noble", "post-quantum")):
        raise RuntimeError("no ML-KEM in python3 and no @noble/post-quantum under VELORA_TLS_PEER_NODE_MODULES=%r"
                           % modules)
    done = subprocess.run(["node", os.path.join(HERE, "mlkem768.cjs"), modules, operation, argument.hex()],
                          capture_output=True, text=True, timeout=30, check=False)
    if done.returncode != 0:
        raise RuntimeError("mlkem768.cjs failed: " + done.stderr.strip())
    return [bytes.fromhex(line) for line in done.stdout.split()]


def source():
    """Which implementation the calls below use: "cryptography" or "node"."""
    return "node" if _cryptography() is None else "cryptography"


def encapsulate(public_key):
    """Encapsulates to the 1184-byte key: answers (shared secret, 1088-byte ciphertext)."""
    mlkem = _cryptography()
    if mlkem is None:
        ciphertext, secret = _node("encapsulate", public_key)
        return secret, ciphertext
    return mlkem.MLKEM768PublicKey.from_public_bytes(public_key).encapsulate()


def public_key_from_seed(seed):
    """The encapsulation key of the 64-byte seed d || z."""
    mlkem = _cryptography()
    if mlkem is None:
        return _node("public-key", seed)[0]
    return mlkem.MLKEM768PrivateKey.from_seed_bytes(seed).public_key().public_bytes_raw()
