"""A depth model small enough to write by hand: one 1×1 convolution from an
RGB picture (1, 3, height, width) to one channel (1, 1, height, width),
each output value w·(r, g, b) + bias. Written as the ONNX protobuf bytes
with a minimal encoder, so no ONNX package is needed.

    python3 tiny_onnx.py out.onnx [--size WxH] [--weights R,G,B] [--bias B] [--channels N]
"""

import argparse
import struct
import sys


def varint(n: int) -> bytes:
    n &= (1 << 64) - 1
    out = bytearray()
    while True:
        byte = n & 0x7F
        n >>= 7
        if n:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def key(field: int, wire: int) -> bytes:
    return varint(field << 3 | wire)


def number(field: int, n: int) -> bytes:
    return key(field, 0) + varint(n)


def chunk(field: int, data: bytes | str) -> bytes:
    data = data.encode() if isinstance(data, str) else data
    return key(field, 2) + varint(len(data)) + data


FLOAT = 1


def tensor_type(dims: list[int]) -> bytes:
    shape = b"".join(chunk(1, number(1, d)) for d in dims)
    return chunk(1, number(1, FLOAT) + chunk(2, shape))


def value_info(name: str, dims: list[int]) -> bytes:
    return chunk(1, name) + chunk(2, tensor_type(dims))


def initializer(name: str, dims: list[int], values: list[float]) -> bytes:
    return (b"".join(number(1, d) for d in dims) + number(2, FLOAT) + chunk(8, name)
            + chunk(9, struct.pack(f"<{len(values)}f", *values)))


def model(width: int, height: int, weights: tuple[float, ...], bias: float) -> bytes:
    channels = len(weights)
    node = chunk(1, "picture") + chunk(1, "w") + chunk(1, "b") + chunk(2, "depth") + chunk(4, "Conv")
    graph = (chunk(1, node) + chunk(2, "tiny depth")
             + chunk(5, initializer("w", [1, channels, 1, 1], list(weights)))
             + chunk(5, initializer("b", [1], [bias]))
             + chunk(11, value_info("picture", [1, channels, height, width]))
             + chunk(12, value_info("depth", [1, 1, height, width])))
    opset = chunk(1, "") + number(2, 13)
    return number(1, 7) + chunk(2, "zelmor tests") + chunk(7, graph) + chunk(8, opset)


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--size", default="64x48")
    parser.add_argument("--weights", default="0.5,0,0")
    parser.add_argument("--bias", type=float, default=0.25)
    parser.add_argument("--channels", type=int, default=3, help="of the picture in (3: a picture)")
    args = parser.parse_args()
    width, height = (int(v) for v in args.size.split("x"))
    weights = tuple(float(v) for v in args.weights.split(","))
    weights = (weights + (0.0,) * args.channels)[:args.channels]
    with open(args.out, "wb") as f:
        f.write(model(width, height, weights, args.bias))


if __name__ == "__main__":
    sys.exit(main())
