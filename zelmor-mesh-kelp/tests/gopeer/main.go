// An outside QUIC peer for the platform's tests, on quic-go: a hub-like
// end with a self-signed Ed25519 certificate made from a seed, that either
// answers one connection (echoing its first stream and its datagrams, then
// telling how the peer closed) or dials one (a stream of N bytes echoed, a
// datagram echoed, then a close with code 0 and "bye"). Each step is one
// line on standard output. Bad-peer modes offer another ALPN, no
// certificate or an ECDSA one. With -hello it dials as a foreign hub
// instead: it runs a link's opening exchange for that session (with Go's
// own Ed25519 and HMAC over the mesh's labels), tells whether the answer's
// signature held and which verdict came, and once admitted sends one
// control frame and reads one back. With -silent it dials and says
// nothing, telling when the peer closed.
package main

import (
	"bufio"
	"context"
	"crypto/ecdsa"
	"crypto/ed25519"
	"crypto/elliptic"
	"crypto/hmac"
	"crypto/rand"
	"crypto/sha256"
	"crypto/tls"
	"crypto/x509"
	"encoding/binary"
	"encoding/hex"
	"errors"
	"flag"
	"fmt"
	"io"
	"math/big"
	"os"
	"time"

	quic "github.com/lucas-clemente/quic-go"
)

func certificate(seed []byte, kind string) (tls.Certificate, ed25519.PublicKey) {
	template := &x509.Certificate{
		SerialNumber: big.NewInt(1),
		NotBefore:    time.Now().Add(-time.Hour),
		NotAfter:     time.Now().Add(24 * time.Hour),
	}
	if kind == "ecdsa" {
		key, _ := ecdsa.GenerateKey(elliptic.P256(), rand.Reader)
		der, err := x509.CreateCertificate(rand.Reader, template, template, &key.PublicKey, key)
		if err != nil {
			panic(err)
		}
		return tls.Certificate{Certificate: [][]byte{der}, PrivateKey: key}, nil
	}
	key := ed25519.NewKeyFromSeed(seed)
	public := key.Public().(ed25519.PublicKey)
	der, err := x509.CreateCertificate(rand.Reader, template, template, public, key)
	if err != nil {
		panic(err)
	}
	return tls.Certificate{Certificate: [][]byte{der}, PrivateKey: key}, public
}

// The peer's key, which must be Ed25519 and, when one is expected, that one.
func verifier(expected []byte, seen *[]byte) func([][]byte, [][]*x509.Certificate) error {
	return func(raw [][]byte, _ [][]*x509.Certificate) error {
		if len(raw) == 0 {
			return errors.New("no certificate")
		}
		cert, err := x509.ParseCertificate(raw[0])
		if err != nil {
			return err
		}
		key, ok := cert.PublicKey.(ed25519.PublicKey)
		if !ok {
			return errors.New("not an Ed25519 key")
		}
		if expected != nil && hex.EncodeToString(key) != hex.EncodeToString(expected) {
			return errors.New("not the key dialled")
		}
		*seen = key
		return nil
	}
}

// The labels every hub of a mesh mixes into its signatures and proofs.
const transcriptLabel = "ovanti-zelmor mesh hello 1"
const tokenLabel = "ovanti-zelmor mesh token 1"

func writeFrame(w io.Writer, payload []byte) error {
	var head [4]byte
	binary.BigEndian.PutUint32(head[:], uint32(len(payload)))
	if _, err := w.Write(append(head[:], payload...)); err != nil {
		return err
	}
	return nil
}

func readFrame(r io.Reader) ([]byte, error) {
	var head [4]byte
	if _, err := io.ReadFull(r, head[:]); err != nil {
		return nil, err
	}
	payload := make([]byte, binary.BigEndian.Uint32(head[:]))
	_, err := io.ReadFull(r, payload)
	return payload, err
}

func putText(out []byte, text string) []byte {
	var n [2]byte
	binary.BigEndian.PutUint16(n[:], uint16(len(text)))
	return append(append(out, n[:]...), text...)
}

func transcript(role byte, a, b []byte) []byte {
	out := append([]byte(transcriptLabel), role)
	var n [4]byte
	binary.BigEndian.PutUint32(n[:], uint32(len(a)))
	out = append(append(out, n[:]...), a...)
	binary.BigEndian.PutUint32(n[:], uint32(len(b)))
	return append(append(out, n[:]...), b...)
}

// The dialling side of the opening exchange on a fresh stream.
func exchange(conn quic.Connection, key ed25519.PrivateKey, session string, token []byte) {
	stream, err := conn.OpenStreamSync(context.Background())
	if err != nil {
		fmt.Println("error:", err)
		os.Exit(1)
	}
	nonce := make([]byte, 32)
	rand.Read(nonce)
	// No addresses of its own, then the signed hello.
	mine := append([]byte{0, 0}, key.Public().(ed25519.PublicKey)...)
	mine = putText(putText(append(mine, nonce...), "go"), session)
	if writeFrame(stream, mine) != nil {
		fmt.Println("error: hello not sent")
		os.Exit(1)
	}
	theirs, err := readFrame(stream)
	if err != nil || len(theirs) < 2 {
		fmt.Println("error: no hello", err)
		os.Exit(1)
	}
	n := int(binary.BigEndian.Uint16(theirs))
	theirKey := ed25519.PublicKey(theirs[2+n : 2+n+32])
	signature := make([]byte, 64)
	if _, err := io.ReadFull(stream, signature); err != nil {
		fmt.Println("error: no signature", err)
		os.Exit(1)
	}
	fmt.Println("signature", ed25519.Verify(theirKey, transcript(1, mine, theirs), signature))
	block := ed25519.Sign(key, transcript(0, mine, theirs))
	proof := make([]byte, 32)
	if token != nil {
		mac := hmac.New(sha256.New, token)
		mac.Write([]byte(tokenLabel))
		mac.Write(transcript(0, mine, theirs))
		proof = mac.Sum(nil)
	}
	stream.Write(append(block, proof...))
	verdict := make([]byte, 1)
	if _, err := io.ReadFull(stream, verdict); err != nil {
		fmt.Println("error: no verdict", err)
		os.Exit(1)
	}
	fmt.Println("verdict", verdict[0])
	if verdict[0] == 0 {
		writeFrame(stream, []byte("hi"))
		back, err := readFrame(stream)
		fmt.Printf("control %q %v\n", back, err)
	}
	conn.CloseWithError(0, "bye")
	time.Sleep(100 * time.Millisecond)
	fmt.Println("done")
}

func main() {
	mode := flag.String("mode", "answer", "answer or dial")
	addr := flag.String("addr", "127.0.0.1:0", "where to listen, or whom to dial")
	seedHex := flag.String("seed", "", "the 32-byte seed in hex")
	peerHex := flag.String("peer", "", "the key to dial, in hex")
	alpn := flag.String("alpn", "zelmor/mesh/1", "the one protocol offered")
	cert := flag.String("cert", "ed25519", "ed25519, ecdsa or none")
	size := flag.Int("bytes", 1<<20, "how many bytes the dialling side echoes")
	session := flag.String("hello", "", "dial as a hub asking for this session")
	tokenHex := flag.String("token", "", "the session's token in hex")
	silent := flag.Bool("silent", false, "dial, then say nothing until the peer closes")
	flag.Parse()
	seed, err := hex.DecodeString(*seedHex)
	if err != nil || len(seed) != 32 {
		fmt.Println("error: bad seed")
		os.Exit(2)
	}
	own, public := certificate(seed, *cert)
	var seen []byte
	var expected []byte
	if *peerHex != "" {
		expected, _ = hex.DecodeString(*peerHex)
	}
	conf := &tls.Config{
		MinVersion:            tls.VersionTLS13,
		NextProtos:            []string{*alpn},
		InsecureSkipVerify:    true,
		ClientAuth:            tls.RequireAnyClientCert,
		VerifyPeerCertificate: verifier(expected, &seen),
	}
	if *cert != "none" {
		conf.Certificates = []tls.Certificate{own}
	}
	qconf := &quic.Config{EnableDatagrams: true, HandshakeIdleTimeout: 5 * time.Second, MaxIdleTimeout: 10 * time.Second}
	if public != nil {
		fmt.Println("key", hex.EncodeToString(public))
	}
	ctx := context.Background()
	if *mode == "answer" {
		listener, err := quic.ListenAddr(*addr, conf, qconf)
		if err != nil {
			fmt.Println("error:", err)
			os.Exit(1)
		}
		fmt.Println("listening", listener.Addr().String())
		conn, err := listener.Accept(ctx)
		if err != nil {
			fmt.Println("error:", err)
			os.Exit(1)
		}
		fmt.Println("peer", hex.EncodeToString(seen))
		go func() {
			for {
				message, err := conn.ReceiveMessage()
				if err != nil {
					return
				}
				conn.SendMessage(message)
			}
		}()
		stream, err := conn.AcceptStream(ctx)
		if err == nil {
			n, _ := io.Copy(stream, stream)
			fmt.Println("echoed", n)
			stream.Close()
		}
		<-conn.Context().Done()
		_, why := conn.AcceptStream(ctx)
		var closed *quic.ApplicationError
		if errors.As(why, &closed) {
			fmt.Printf("closed %d %q\n", closed.ErrorCode, closed.ErrorMessage)
		} else {
			fmt.Println("closed")
		}
		return
	}
	conn, err := quic.DialAddr(*addr, conf, qconf)
	if err != nil {
		fmt.Println("refused:", err)
		os.Exit(1)
	}
	fmt.Println("peer", hex.EncodeToString(seen))
	if *silent {
		began := time.Now()
		<-conn.Context().Done()
		fmt.Printf("closed after %.1f s\n", time.Since(began).Seconds())
		return
	}
	if *session != "" {
		var token []byte
		if *tokenHex != "" {
			token, _ = hex.DecodeString(*tokenHex)
		}
		exchange(conn, ed25519.NewKeyFromSeed(seed), *session, token)
		return
	}
	stream, err := conn.OpenStreamSync(ctx)
	if err != nil {
		fmt.Println("error:", err)
		os.Exit(1)
	}
	data := make([]byte, *size)
	rand.Read(data)
	go func() { stream.Write(data); stream.Close() }()
	back, err := io.ReadAll(bufio.NewReader(stream))
	if err != nil || string(back) != string(data) {
		fmt.Println("error: echo differs", err)
		os.Exit(1)
	}
	fmt.Println("echoed", len(back))
	message := make([]byte, 1101)
	rand.Read(message)
	conn.SendMessage(message)
	got, err := conn.ReceiveMessage()
	if err != nil || string(got) != string(message) {
		fmt.Println("error: datagram", err)
		os.Exit(1)
	}
	fmt.Println("datagram", len(got))
	conn.CloseWithError(0, "bye")
	time.Sleep(100 * time.Millisecond)
	fmt.Println("done")
}
