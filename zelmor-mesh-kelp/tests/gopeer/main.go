// An outside QUIC peer for the platform's tests, on quic-go: a hub-like
// end with a self-signed Ed25519 certificate made from a seed, that either
// answers one connection (echoing its first stream and its datagrams, then
// telling how the peer closed) or dials one (a stream of N bytes echoed, a
// datagram echoed, then a close with code 0 and "bye"). Each step is one
// line on standard output. Bad-peer modes offer another ALPN, no
// certificate or an ECDSA one.
package main

import (
	"bufio"
	"context"
	"crypto/ecdsa"
	"crypto/ed25519"
	"crypto/elliptic"
	"crypto/rand"
	"crypto/tls"
	"crypto/x509"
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

func main() {
	mode := flag.String("mode", "answer", "answer or dial")
	addr := flag.String("addr", "127.0.0.1:0", "where to listen, or whom to dial")
	seedHex := flag.String("seed", "", "the 32-byte seed in hex")
	peerHex := flag.String("peer", "", "the key to dial, in hex")
	alpn := flag.String("alpn", "zelmor/mesh/1", "the one protocol offered")
	cert := flag.String("cert", "ed25519", "ed25519, ecdsa or none")
	size := flag.Int("bytes", 1<<20, "how many bytes the dialling side echoes")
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
