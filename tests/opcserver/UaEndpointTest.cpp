// The opc.tcp endpoint: node-opcua clients open None and Basic256Sha256 SignAndEncrypt channels and get the endpoints, untrusted clients are refused and kept for the administrator, and hostile peers are capped, timed out and stopped.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "opcserver/ua/UaEndpoint.h"
#include "support/UaPeer.h"

namespace mrl::uaendpointtest {
namespace {

using namespace mrl::ua;
using namespace std::chrono_literals;

// Services that answer every request with a fault and count what they saw.
class TCountingServices : public IUaServices {
 public:
  void Call(const TUaCallContext& aContext, const TUaRequest& aRequest,
            std::shared_ptr<TUaResponder> aResponder) override {
    // The counters are stored before the fault goes out, so a test that has received the answer
    // can check them at once without waiting.
    ++calls;
    lastType = aRequest.TypeId;
    lastMode = aContext.SecurityMode;
    aResponder->Fault(status::BadServiceUnsupported);
  }
  // The channel id is ignored, so a test can tell how many channels ended but not which.
  void ChannelClosed(uint32_t) override { ++closed; }
  // Atomic because the endpoint calls in from its own threads while the test reads the values from
  // the main one.
  std::atomic<int> calls{0}, closed{0};
  std::atomic<uint32_t> lastType{0};
  std::atomic<TMessageSecurityMode> lastMode{TMessageSecurityMode::Invalid};
};

class UaEndpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep the PKI folders of tests running side by side apart. A
    // folder left by an earlier process with the same id is removed first, so no old trusted or
    // rejected certificate leaks into a test.
    folder_ = std::filesystem::path(::testing::TempDir()) /
              ("ua_endpoint_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    // The pointer is null when the test never started an endpoint or has already reset it. A test
    // may also have called Stop itself, so Stop has to bear a second call. It comes before the
    // removal because the endpoint's PKI folder lies inside folder_.
    if (endpoint_) endpoint_->Stop();
    std::filesystem::remove_all(folder_);
  }
  TUaEndpointSettings Settings(std::vector<TMessageSecurityMode> aModes) {
    TUaEndpointSettings settings;
    settings.BindAddress = "127.0.0.1";
    // Port 0 lets the system pick a free port, so parallel runs do not collide. The real number is
    // known only after Start, through endpoint_->Port(), which Url and the raw peers use.
    settings.Port = 0;
    settings.PkiFolder = (folder_ / "pki").string();
    settings.Names = {"urn:localhost:TestStation", "TestStation", {"localhost"}};
    settings.UserTokenPolicies = UaUserTokenPolicies(true);
    settings.Channel.SecurityModes = std::move(aModes);
    return settings;
  }
  void Start(TUaEndpointSettings aSettings) {
    // The endpoint gets a plain pointer to services_. Members are destroyed in reverse order of
    // declaration, so services_ must stay declared before endpoint_ to outlive it.
    endpoint_ = std::make_unique<TUaEndpoint>(std::move(aSettings), &services_);
    endpoint_->Start();
  }
  std::string Url() const { return "opc.tcp://127.0.0.1:" + std::to_string(endpoint_->Port()); }
  void NeedPeer() {
    std::string log;
    ASSERT_TRUE(test::PrepareUaPeer(log)) << "npm ci failed:\n" << log;
  }
  TProcessResult GetEndpoints(const std::string& aMode) {
    // The client's PKI folder is the same for each run within a test. The trust test depends on
    // this: the client has to come back with the certificate that was moved to trusted/, not with
    // a fresh one.
    return test::RunUaPeer("get_endpoints.js", {Url(), aMode, (folder_ / "client_pki").string()}, 60s);
  }

  std::filesystem::path folder_;
  TCountingServices services_;
  std::unique_ptr<TUaEndpoint> endpoint_;
};

// A raw socket client: what a hostile peer does, byte by byte.
class TRawPeer {
 public:
  explicit TRawPeer(uint16_t aPort) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(aPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The result is kept rather than asserted, as a constructor cannot use ASSERT; tests ask
    // Connected().
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // A send into a window the server no longer empties gives up.
    timeval limit{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  }
  ~TRawPeer() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Connected() const { return connected_; }
  // False once the server closed or reset.
  bool Send(const TByteString& aBytes) {
    // A partial send also counts as failure, which is what the send time-out can leave behind when
    // the server stops reading. MSG_NOSIGNAL turns a write to a closed connection into an error
    // return instead of a SIGPIPE that would end the whole test program.
    return ::send(fd_, aBytes.data(), aBytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(aBytes.size());
  }
  // The next chunk within the deadline; nullopt on time-out or close.
  std::optional<TUaChunk> Receive(std::chrono::milliseconds aDeadline) {
    // The end time is fixed once, so a chunk that trickles in over many reads cannot stretch the
    // wait beyond the deadline.
    const auto until = std::chrono::steady_clock::now() + aDeadline;
    TUaChunk chunk;
    // The reader is asked before the socket, because one recv may have brought several chunks, and
    // the later ones must be handed out without waiting for new data.
    while (!reader_.Next(chunk)) {
      // Rounded up because poll counts whole milliseconds: with 0.4 ms left this gives 1, where
      // cutting off would give 0 and end the wait early.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      uint8_t buffer[65536];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      // Zero is an orderly close and a negative value an error such as a reset. Both end in
      // nullopt, so a test that must tell a close from silence uses ClosedWithin.
      if (n <= 0) return std::nullopt;
      reader_.Feed(buffer, static_cast<std::size_t>(n));
    }
    return chunk;
  }
  // Whether the server closed the connection within the deadline (what is
  // still sent is read and dropped).
  bool ClosedWithin(std::chrono::milliseconds aDeadline) {
    // This reads the socket directly and bypasses reader_, so whatever arrives here is lost to
    // Receive. A test that wants to see the Error chunk has to receive it first.
    const auto until = std::chrono::steady_clock::now() + aDeadline;
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      uint8_t buffer[65536];
      // A reset counts as closed just like an orderly end, since a server that closes with unread
      // input may cause either.
      if (::recv(fd_, buffer, sizeof buffer, 0) <= 0) return true;
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  // The limit of 1 MiB is well above the 64 KiB buffers the tests announce, so it is the server's
  // limits that are tested and not this reader's.
  TUaChunkReader reader_{1u << 20};
};

TByteString HelloBytes(uint32_t aBuffers, uint32_t aMaxMessage, uint32_t aMaxChunks) {
  // aBuffers serves as both the receive and the send size. A zero for the message size or chunk
  // count announces no limit of the client's own.
  return EncodeHello({0, aBuffers, aBuffers, aMaxMessage, aMaxChunks, "opc.tcp://127.0.0.1/"});
}

// Hello and an OpenSecureChannel without security: the channel id and token.
std::pair<uint32_t, uint32_t> OpenNone(TRawPeer& aPeer, uint32_t& aSequence) {
  // EXPECT is used throughout because ASSERT works only in functions that return void. Failures
  // are recorded here, and the caller stops on the channel id.
  EXPECT_TRUE(aPeer.Send(HelloBytes(65536, 0, 0)));
  auto ack = aPeer.Receive(5s);
  EXPECT_TRUE(ack && ack->Is("ACK"));
  TOpenSecureChannelRequest open;
  open.SecurityMode = TMessageSecurityMode::None;
  open.RequestedLifetime = 60000;
  // The keys stay empty: without security nothing is signed or encrypted, so the same object
  // serves for sending and for opening the reply.
  TUaChannelKeys keys;
  TUaConnectionLimits limits;
  limits.SendBufferSize = 65536;
  // The channel id is 0 because the server has not assigned one yet, and the request id is 1, so
  // tests go on from 2. The caller passes the same sequence variable to later sends, which keeps
  // the numbering continuous over the connection.
  for (const TByteString& chunk : EncodeUaAsymmetricChunks(keys, 0, 1, aSequence, EncodeMessage(open), limits))
    EXPECT_TRUE(aPeer.Send(chunk));
  auto reply = aPeer.Receive(5s);
  if (!reply || !reply->Is("OPN")) {
    ADD_FAILURE() << "no OPN answer";
    // The zero pair is the failure mark, which is why callers assert that the channel id is not 0
    // before they use it.
    return {0, 0};
  }
  const TUaOpenedChunk opened = OpenUaAsymmetricChunk(*reply, ReadUaAsymmetricPrefix(*reply), keys);
  std::size_t offset = 0;
  // PeekMessageType returns the encoding id at the front and moves offset past it, so the decoding
  // below starts at the message itself.
  EXPECT_EQ(PeekMessageType(opened.Body.data(), opened.Body.size(), offset), TOpenSecureChannelResponse::kTypeId);
  const auto response = Decode<TOpenSecureChannelResponse>(opened.Body.data() + offset, opened.Body.size() - offset);
  return {response.SecurityToken.ChannelId, response.SecurityToken.TokenId};
}

// Sends one request over an open channel without security.
void SendRequest(TRawPeer& aPeer, uint32_t aChannel, uint32_t aToken, uint32_t& aSequence, uint32_t aRequestId,
                 const TByteString& aMessage, const char* aType = "MSG") {
  TUaChannelKeys keys;
  TUaConnectionLimits limits;
  // The same size as announced in the Hello of OpenNone. A longer message would be split, and its
  // chunks go out in order under one request id.
  limits.SendBufferSize = 65536;
  for (const TByteString& chunk : EncodeUaSymmetricChunks(keys, aType, aChannel, aToken, aRequestId, aSequence, aMessage, limits))
    EXPECT_TRUE(aPeer.Send(chunk));
}

// The next answer on a channel without security: its request id and the
// message (encoding id first); request id 0 when none came.
std::pair<uint32_t, TByteString> ReceiveAnswer(TRawPeer& aPeer) {
  const auto reply = aPeer.Receive(5s);
  // A time-out, a close and an ERR chunk all come out as request id 0, so a test that expects an
  // ERR calls Receive directly. One chunk is taken as the whole answer, which suits the short
  // answers expected here.
  if (!reply || !reply->Is("MSG")) return {0, {}};
  TUaChannelKeys keys;
  TUaOpenedChunk opened = OpenUaSymmetricChunk(*reply, keys, keys.Receiving);
  return {opened.Sequence.RequestId, std::move(opened.Body)};
}

TStatusCode ServiceResultOf(const TByteString& aMessage, uint32_t* aType = nullptr) {
  std::size_t offset = 0;
  const uint32_t type = PeekMessageType(aMessage.data(), aMessage.size(), offset);
  if (aType) *aType = type;
  // Only the header is read. Responses and faults both begin with it, so the result can be had
  // without knowing the type; a caller that must tell them apart passes aType.
  TUaReader reader(aMessage.data() + offset, aMessage.size() - offset);
  TResponseHeader header;
  reader.Read(header);
  return header.ServiceResult;
}

TEST_F(UaEndpointTest, NodeOpcuaGetsTheEndpointsOverAChannelWithoutSecurity) {
  NeedPeer();
  Start(Settings({TMessageSecurityMode::None, TMessageSecurityMode::SignAndEncrypt}));
  const TProcessResult run = GetEndpoints("None");
  ASSERT_FALSE(run.timedOut) << run.output;
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // Anything the script or its libraries print before this word is cut off, so the searches below
  // cannot match unrelated output.
  const std::size_t at = run.output.find("ENDPOINTS ");
  ASSERT_NE(at, std::string::npos) << run.output;
  const std::string json = run.output.substr(at);
  EXPECT_NE(json.find("\"mode\":\"None\",\"policy\":\"http://opcfoundation.org/UA/SecurityPolicy#None\""),
            std::string::npos) << json;
  EXPECT_NE(json.find("\"mode\":\"SignAndEncrypt\",\"policy\":\"http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256\""),
            std::string::npos) << json;
  EXPECT_NE(json.find("\"applicationUri\":\"urn:localhost:TestStation\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"tokens\":[\"anonymous\",\"username\"]"), std::string::npos) << json;
  // No endpoint may come without the server certificate, not even the one for mode None.
  EXPECT_EQ(json.find("\"certificateBytes\":0"), std::string::npos) << json;
  EXPECT_NE(json.find("SERVERS [\"urn:localhost:TestStation\"]"), std::string::npos) << json;
  // The endpoint answered GetEndpoints itself; the services saw nothing but
  // the channel's end.
  EXPECT_EQ(services_.calls.load(), 0);

  // The same client beside the test, as a server script runs: its lines
  // are waited for in order.
  test::TUaPeerProcess background("get_endpoints.js", {Url(), "None", (folder_ / "client_pki").string()});
  ASSERT_TRUE(background.Started());
  const auto endpoints = background.WaitForLine("ENDPOINTS ", 60s);
  ASSERT_TRUE(endpoints) << background.Output();
  EXPECT_NE(endpoints->find("urn:localhost:TestStation"), std::string::npos);
  const auto servers = background.WaitForLine("SERVERS ", 60s);
  ASSERT_TRUE(servers) << background.Output();
  // WaitForLine returns what follows the prefix, so the whole rest of the line can be compared. A
  // line it has returned is used up, which the next wait checks.
  EXPECT_EQ(*servers, "[\"urn:localhost:TestStation\"]");
  EXPECT_FALSE(background.WaitForLine("ENDPOINTS ", 100ms)) << "a line was taken twice";
}

TEST_F(UaEndpointTest, NodeOpcuaSignAndEncryptIsRefusedUntilItsCertificateIsTrusted) {
  NeedPeer();
  Start(Settings({TMessageSecurityMode::Sign, TMessageSecurityMode::SignAndEncrypt}));
  const TProcessResult refused = GetEndpoints("SignAndEncrypt");
  ASSERT_FALSE(refused.timedOut) << refused.output;
  EXPECT_NE(refused.exitCode, 0) << refused.output;
  EXPECT_NE(refused.output.find("ERROR"), std::string::npos) << refused.output;
  std::vector<std::filesystem::path> rejected;
  for (const auto& entry : std::filesystem::directory_iterator(folder_ / "pki/rejected")) rejected.push_back(entry.path());
  // Exactly one file may be there, since the next step moves rejected[0] and relies on it being
  // this client's certificate.
  ASSERT_EQ(rejected.size(), 1u) << refused.output;

  // The administrator moves it to trusted/; both signed modes then work.
  std::filesystem::rename(rejected[0], folder_ / "pki/trusted" / rejected[0].filename());
  // The endpoint is not restarted after the move, so this also shows that a change in trusted/
  // takes effect while the server runs.
  for (const char* mode : {"SignAndEncrypt", "Sign"}) {
    SCOPED_TRACE(mode);
    const TProcessResult run = GetEndpoints(mode);
    ASSERT_FALSE(run.timedOut) << run.output;
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("\"mode\":\"SignAndEncrypt\""), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("\"mode\":\"Sign\""), std::string::npos) << run.output;
    // The channel without security served the discovery only.
    EXPECT_EQ(run.output.find("\"mode\":\"None\""), std::string::npos) << run.output;
  }
}

TEST_F(UaEndpointTest, AHugeHelloIsRevisedDownToOurMaxima) {
  Start(Settings({TMessageSecurityMode::None}));
  TRawPeer peer(endpoint_->Port());
  ASSERT_TRUE(peer.Connected());
  ASSERT_TRUE(peer.Send(HelloBytes(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF)));
  const auto ack = peer.Receive(5s);
  ASSERT_TRUE(ack && ack->Is("ACK"));
  const TUaAcknowledge values = DecodeAcknowledge(*ack);
  // Settings leaves the transport limits alone, so a default object holds the values the server
  // must answer with.
  const TUaTransportLimits ours;
  EXPECT_EQ(values.ReceiveBufferSize, ours.ReceiveBufferSize);
  EXPECT_EQ(values.SendBufferSize, ours.SendBufferSize);
  EXPECT_EQ(values.MaxMessageSize, ours.MaxMessageSize);
  EXPECT_EQ(values.MaxChunkCount, ours.MaxChunkCount);
  // A chunk beyond what was acknowledged is refused from its header.
  TByteString big = {'M', 'S', 'G', 'F'};
  const uint32_t size = ours.ReceiveBufferSize + 1;
  // The size goes out with its lowest byte first: 65536 + 1 is 0x00010001 and becomes 01 00 01 00.
  // Only these eight bytes are sent, so a server that waited for the body would never answer and
  // the Receive below would run out.
  for (int i = 0; i < 4; ++i) big.push_back(static_cast<uint8_t>(size >> (8 * i)));
  ASSERT_TRUE(peer.Send(big));
  const auto error = peer.Receive(5s);
  ASSERT_TRUE(error && error->Is("ERR"));
  EXPECT_EQ(DecodeError(*error).Error, status::BadTcpMessageTooLarge);
  EXPECT_TRUE(peer.ClosedWithin(5s));
}

TEST_F(UaEndpointTest, ChunksThatNeverEndAreRefusedAtTheChunkLimit) {
  auto settings = Settings({TMessageSecurityMode::None});
  // Far below the default, so the refusal comes after little data.
  settings.Channel.Limits.MaxChunkCount = 64;
  Start(std::move(settings));
  TRawPeer peer(endpoint_->Port());
  ASSERT_TRUE(peer.Connected());
  uint32_t sequence = 0;
  const auto [channel, token] = OpenNone(peer, sequence);
  ASSERT_NE(channel, 0u);
  // Intermediate chunks of one request, never a final one.
  TUaChannelKeys keys;
  TUaConnectionLimits limits;
  limits.SendBufferSize = 8192;
  // 8000 bytes leave room for the headers within 8192, so the encoder makes a single chunk and
  // front() is the whole of it.
  const TByteString piece(8000, 0x33);
  int sent = 0;
  for (; sent < 10000; ++sent) {
    TByteString chunk = EncodeUaSymmetricChunks(keys, "MSG", channel, token, 2, sequence, piece, limits).front();
    // The fourth byte, after the three letters of the type, tells a final chunk from an
    // intermediate one. It can be changed after encoding because without security no signature
    // covers it.
    chunk[3] = 'C';
    if (!peer.Send(chunk)) break;
    if (sent > 64 && sent % 16 == 0) {
      // The refusal may already be waiting.
      auto reply = peer.Receive(0ms);
      if (reply) {
        ASSERT_TRUE(reply->Is("ERR"));
        EXPECT_EQ(DecodeError(*reply).Error, status::BadTcpMessageTooLarge);
        break;
      }
    }
  }
  // The server stopped at its limit, whatever the socket buffers held.
  EXPECT_LT(sent, 1000);
  EXPECT_TRUE(peer.ClosedWithin(5s));
  // The request was never completed, so no part of it may have reached the services.
  EXPECT_EQ(services_.calls.load(), 0);
}

TEST_F(UaEndpointTest, SilentAndSurplusConnectionsAreClosed) {
  auto settings = Settings({TMessageSecurityMode::None});
  settings.Channel.HelloTimeout = 300ms;
  settings.Channel.IdleTimeout = 600ms;
  settings.MaxConnectionsPerAddress = 2;
  Start(std::move(settings));
  // Silent before the Hello, after it, and with a channel that carries no
  // request: each closed with an Error in its time.
  enum TStage { Nothing, Hello, Channel };
  for (TStage stage : {Nothing, Hello, Channel}) {
    SCOPED_TRACE(stage);
    TRawPeer silent(endpoint_->Port());
    ASSERT_TRUE(silent.Connected());
    uint32_t sequence = 0;
    if (stage == Hello) {
      ASSERT_TRUE(silent.Send(HelloBytes(65536, 0, 0)));
      // Takes the Acknowledge off the connection, so that the next chunk received is the time-out
      // Error.
      ASSERT_TRUE(silent.Receive(5s));
    }
    if (stage == Channel) ASSERT_NE(OpenNone(silent, sequence).first, 0u);
    const auto timeout = silent.Receive(5s);
    ASSERT_TRUE(timeout && timeout->Is("ERR"));
    EXPECT_EQ(DecodeError(*timeout).Error, status::BadTimeout);
    EXPECT_TRUE(silent.ClosedWithin(5s));
  }

  // Two from one address are served; the third is told the server is busy.
  TRawPeer first(endpoint_->Port()), second(endpoint_->Port());
  ASSERT_TRUE(first.Send(HelloBytes(65536, 0, 0)));
  ASSERT_TRUE(second.Send(HelloBytes(65536, 0, 0)));
  // Both answers are awaited before the third connects, so the server has surely counted two
  // connections by then.
  ASSERT_TRUE(first.Receive(5s));
  ASSERT_TRUE(second.Receive(5s));
  TRawPeer third(endpoint_->Port());
  // The third peer sends nothing: it is turned away on connecting, before any Hello.
  const auto busy = third.Receive(5s);
  ASSERT_TRUE(busy && busy->Is("ERR"));
  EXPECT_EQ(DecodeError(*busy).Error, status::BadTcpServerTooBusy);
  EXPECT_TRUE(third.ClosedWithin(5s));

  // Stop ends the served connections' threads promptly.
  const auto before = std::chrono::steady_clock::now();
  endpoint_->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  EXPECT_TRUE(first.ClosedWithin(2s));
  EXPECT_TRUE(second.ClosedWithin(2s));
}

TEST_F(UaEndpointTest, RequestsReachTheServicesAndTheChannelEndIsReported) {
  Start(Settings({TMessageSecurityMode::None}));
  TRawPeer peer(endpoint_->Port());
  uint32_t sequence = 0;
  const auto [channel, token] = OpenNone(peer, sequence);
  ASSERT_NE(channel, 0u);
  TUaChannelKeys keys;
  TUaConnectionLimits limits;
  limits.SendBufferSize = 65536;
  TReadRequest read;
  read.RequestHeader.RequestHandle = 77;
  read.NodesToRead.resize(3);
  for (const TByteString& chunk : EncodeUaSymmetricChunks(keys, "MSG", channel, token, 5, sequence, EncodeMessage(read), limits))
    ASSERT_TRUE(peer.Send(chunk));
  const auto reply = peer.Receive(5s);
  ASSERT_TRUE(reply && reply->Is("MSG"));
  const TUaOpenedChunk opened = OpenUaSymmetricChunk(*reply, keys, keys.Receiving);
  // Two separate numbers must come back: the request id 5 from the chunk's sequence header and the
  // handle 77 from the request header.
  EXPECT_EQ(opened.Sequence.RequestId, 5u);
  std::size_t offset = 0;
  ASSERT_EQ(PeekMessageType(opened.Body.data(), opened.Body.size(), offset), TServiceFault::kTypeId);
  const auto fault = Decode<TServiceFault>(opened.Body.data() + offset, opened.Body.size() - offset);
  EXPECT_EQ(fault.ResponseHeader.RequestHandle, 77u);
  EXPECT_EQ(fault.ResponseHeader.ServiceResult, status::BadServiceUnsupported);
  EXPECT_EQ(services_.lastType.load(), TReadRequest::kTypeId);
  EXPECT_EQ(services_.lastMode.load(), TMessageSecurityMode::None);

  TCloseSecureChannelRequest close;
  for (const TByteString& chunk : EncodeUaSymmetricChunks(keys, "CLO", channel, token, 6, sequence, EncodeMessage(close), limits))
    ASSERT_TRUE(peer.Send(chunk));
  EXPECT_TRUE(peer.ClosedWithin(5s));
  // The socket may close before the services are told, so the count is awaited for up to five
  // seconds and only then compared with exactly one.
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (services_.closed.load() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  EXPECT_EQ(services_.closed.load(), 1);
}

TEST_F(UaEndpointTest, ARenewedTokenTakesOverOnceTheClientUsesIt) {
  Start(Settings({TMessageSecurityMode::None}));
  TRawPeer peer(endpoint_->Port());
  uint32_t sequence = 0;
  const auto [channel, first] = OpenNone(peer, sequence);
  ASSERT_NE(channel, 0u);
  TOpenSecureChannelRequest renew;
  renew.RequestType = TSecurityTokenRequestType::Renew;
  renew.SecurityMode = TMessageSecurityMode::None;
  renew.RequestedLifetime = 60000;
  TUaChannelKeys keys;
  TUaConnectionLimits limits;
  limits.SendBufferSize = 65536;
  // Unlike the first opening, this names the existing channel, and the sequence numbers run on.
  // The reply must keep the channel id and bring a new token id.
  for (const TByteString& chunk : EncodeUaAsymmetricChunks(keys, channel, 2, sequence, EncodeMessage(renew), limits))
    ASSERT_TRUE(peer.Send(chunk));
  const auto reply = peer.Receive(5s);
  ASSERT_TRUE(reply && reply->Is("OPN"));
  const TUaOpenedChunk opened = OpenUaAsymmetricChunk(*reply, ReadUaAsymmetricPrefix(*reply), keys);
  std::size_t offset = 0;
  PeekMessageType(opened.Body.data(), opened.Body.size(), offset);
  const auto renewed = Decode<TOpenSecureChannelResponse>(opened.Body.data() + offset, opened.Body.size() - offset);
  EXPECT_EQ(renewed.SecurityToken.ChannelId, channel);
  const uint32_t second = renewed.SecurityToken.TokenId;
  ASSERT_NE(second, first);

  // GetEndpoints is answered by the endpoint itself, so a proper answer depends on the token alone
  // and not on the services.
  TGetEndpointsRequest get;
  // The old token still holds until the new one is used...
  SendRequest(peer, channel, first, sequence, 3, EncodeMessage(get));
  EXPECT_EQ(ReceiveAnswer(peer).first, 3u);
  SendRequest(peer, channel, second, sequence, 4, EncodeMessage(get));
  EXPECT_EQ(ReceiveAnswer(peer).first, 4u);
  // ...and not after.
  SendRequest(peer, channel, first, sequence, 5, EncodeMessage(get));
  // A retired token ends the connection with an ERR chunk rather than a fault for the request,
  // hence Receive and not ReceiveAnswer.
  const auto error = peer.Receive(5s);
  ASSERT_TRUE(error && error->Is("ERR"));
  EXPECT_EQ(DecodeError(*error).Error, status::BadSecureChannelTokenUnknown);
  EXPECT_TRUE(peer.ClosedWithin(5s));
}

// Services that keep their responders and answer from another thread, as a
// Publish does; one they drop still gets its fault out.
class THoldingServices : public IUaServices {
 public:
  void Call(const TUaCallContext&, const TUaRequest& aRequest, std::shared_ptr<TUaResponder> aResponder) override {
    std::lock_guard lock(mutex);
    // Returning without storing the responder lets go of it unanswered, which is what makes its
    // fault go out.
    if (aRequest.Header.RequestHandle == 99) return;  // dropped at once
    held.push_back(std::move(aResponder));
  }
  void ChannelClosed(uint32_t) override {}
  std::size_t Held() {
    std::lock_guard lock(mutex);
    return held.size();
  }
  std::mutex mutex;
  std::vector<std::shared_ptr<TUaResponder>> held;
};

TEST_F(UaEndpointTest, LateAnswersFromAnyThreadWithinTheInFlightCap) {
  THoldingServices holding;
  auto settings = Settings({TMessageSecurityMode::None});
  settings.Channel.MaxRequestsInFlight = 3;
  // Start would hand over services_, so the endpoint is built here with the holding services
  // instead.
  endpoint_ = std::make_unique<TUaEndpoint>(std::move(settings), &holding);
  endpoint_->Start();
  TRawPeer peer(endpoint_->Port());
  uint32_t sequence = 0;
  const auto [channel, token] = OpenNone(peer, sequence);
  ASSERT_NE(channel, 0u);
  TPublishRequest publish;
  // Handles and request ids run from 10 to 13. With a cap of 3, requests 10 to 12 are held and 13
  // is refused; as nothing else has been answered, the refusal is the first answer to arrive.
  for (uint32_t id = 10; id < 14; ++id) {
    publish.RequestHeader.RequestHandle = id;
    SendRequest(peer, channel, token, sequence, id, EncodeMessage(publish));
  }
  // The fourth is over the cap and refused at once.
  const auto [refusedId, refused] = ReceiveAnswer(peer);
  EXPECT_EQ(refusedId, 13u);
  EXPECT_EQ(ServiceResultOf(refused), status::BadTooManyOperations);
  ASSERT_EQ(holding.Held(), 3u);

  // Answered later from another thread, in another order.
  std::thread answering([&holding] {
    std::lock_guard lock(holding.mutex);
    // Walking the list backwards answers 12, 11 and 10 in that order, which shows that answers
    // need not follow the order of the requests.
    for (auto it = holding.held.rbegin(); it != holding.held.rend(); ++it) {
      TPublishResponse response;
      response.SubscriptionId = 1;
      (*it)->Send(std::move(response));
      EXPECT_FALSE((*it)->Send(TPublishResponse{}));  // once only
    }
  });
  answering.join();
  for (uint32_t expected : {12u, 11u, 10u}) {
    const auto [id, message] = ReceiveAnswer(peer);
    EXPECT_EQ(id, expected);
    uint32_t type = 0;
    EXPECT_EQ(ServiceResultOf(message, &type), status::Good);
    EXPECT_EQ(type, TPublishResponse::kTypeId);
  }
  // A responder dropped unanswered still sends its fault.
  publish.RequestHeader.RequestHandle = 99;
  // The three answered responders are still in held, yet this request is let through: the cap
  // counts unanswered requests, not living responders. Otherwise the result would be
  // BadTooManyOperations.
  SendRequest(peer, channel, token, sequence, 20, EncodeMessage(publish));
  const auto [droppedId, dropped] = ReceiveAnswer(peer);
  EXPECT_EQ(droppedId, 20u);
  EXPECT_EQ(ServiceResultOf(dropped), status::BadInternalError);
  endpoint_->Stop();
  // The endpoint goes while holding still exists, because it has a pointer to that local object.
  // The responders in held outlive the endpoint, and the loop below calls them in that state.
  endpoint_.reset();
  // Answers after the end go nowhere and harm nothing.
  for (auto& responder : holding.held) EXPECT_FALSE(responder->Fault(status::BadShutdown));
}

}  // namespace
}  // namespace mrl::uaendpointtest
