/*
 * Accepts opc.tcp connections and serves each one on its own thread between Start and Stop. Start
 * prepares the certificates, the listener, the endpoint descriptions and the stop descriptor, and
 * only then lets the accepting thread run. That thread admits or refuses sockets under mutex_ and
 * joins ended connections through Reap, while Serve moves bytes between one socket and its server
 * channel in a poll loop. Stop joins the accepting thread first and the connections after it, so
 * nothing is added to the list while it is emptied.
 */
#include "opcserver/ua/UaEndpoint.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace mrl::ua {

namespace {

constexpr std::string_view kBinaryTransportProfile = "http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary";
// How long a closing connection may take to hand its last bytes (an Error
// message) to a peer that does not read.
constexpr std::chrono::milliseconds kFlushTime{1000};

std::string HostName() {
  // The zeroed buffer and the length of one less than its size keep a final zero byte, even where
  // a long name is cut without a terminator.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == 0) return "localhost";
  return name;
}

// Writes what the socket takes now; false when the socket failed.
bool WriteSome(int aFd, TByteString& aOutput) {
  std::size_t sent = 0;
  while (sent < aOutput.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // would end the process; MSG_DONTWAIT keeps a slow peer from blocking the thread.
    const ssize_t n = ::send(aFd, aOutput.data() + sent, aOutput.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A full socket buffer is no failure: the rest waits for the next POLLOUT.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    return false;
  }
  // Only what went out is dropped: of 10000 bytes with 6000 taken, the last 4000 stay at the front
  // for the next call.
  aOutput.erase(aOutput.begin(), aOutput.begin() + static_cast<std::ptrdiff_t>(sent));
  return true;
}

}  // namespace

std::vector<TUserTokenPolicy> UaUserTokenPolicies(bool aAllowAnonymous) {
  std::vector<TUserTokenPolicy> policies;
  if (aAllowAnonymous) {
    TUserTokenPolicy anonymous;
    anonymous.PolicyId = "anonymous";
    anonymous.TokenType = TUserTokenType::Anonymous;
    policies.push_back(anonymous);
  }
  // SecurityPolicyUri stays empty here; Start fills it in for the None endpoint.
  TUserTokenPolicy user;
  user.PolicyId = "username";
  user.TokenType = TUserTokenType::UserName;
  policies.push_back(user);
  return policies;
}

// Owns one socket and the thread that serves it. The list holds it by shared pointer until the
// thread is joined, since that thread works on it through a plain pointer.
struct TUaEndpoint::TConnection {
  int Fd = -1;
  std::string Peer;
  std::unique_ptr<TAnonymousThread> Thread;
  // Set by the connection's thread as its last step; from then on the entry no longer counts as
  // live and Reap may take it.
  std::atomic<bool> Done{false};
  ~TConnection() {
    if (Fd >= 0) ::close(Fd);
  }
};

TUaEndpoint::TUaEndpoint(TUaEndpointSettings aSettings, IUaServices* aServices)
    : settings_(std::move(aSettings)), services_(aServices) {
  // Channel ids of two runs differ, so a client's stale channel is not
  // mistaken for a new one.
  const TByteString seed = UaRandomBytes(4);
  // Three random bytes plus one give a start from 1 to 16777216: the bytes 0, 1, 2 make 258 + 1 =
  // 259. That leaves more than four billion ids before the counter wraps.
  nextChannelId_ = (static_cast<uint32_t>(seed[0]) << 16 | static_cast<uint32_t>(seed[1]) << 8 | seed[2]) + 1;
}

TUaEndpoint::~TUaEndpoint() { Stop(); }

void TUaEndpoint::Start() {
  Stop();
  stopping_ = false;
  pki_ = std::make_unique<TUaPki>(settings_.PkiFolder, settings_.Names);
  // One budget per run, shared by the channels because Serve hands each of them these settings.
  settings_.Channel.AssemblyBudget = std::make_shared<TUaByteBudget>(settings_.MaxAssemblyBytes);
  listener_.Listen(settings_.BindAddress, settings_.Port);
  // Built only after Listen, because with port 0 the real number is known only then.
  url_ = settings_.EndpointUrl.empty() ? "opc.tcp://" + HostName() + ":" + std::to_string(listener_.Port())
                                       : settings_.EndpointUrl;

  auto identity = std::make_shared<TUaServerIdentity>();
  identity->ApplicationUri = settings_.Names.ApplicationUri;
  identity->ProductUri = settings_.ProductUri;
  identity->ApplicationName = TLocalizedText{"", settings_.Names.ApplicationName};
  identity->Certificate = pki_->Certificate()->Der();
  identity->PrivateKey = pki_->PrivateKey();
  TApplicationDescription application;
  application.ApplicationUri = identity->ApplicationUri;
  application.ProductUri = identity->ProductUri;
  application.ApplicationName = identity->ApplicationName;
  application.ApplicationType = TApplicationType::Server;
  application.DiscoveryUrls = {url_};
  for (TMessageSecurityMode mode : settings_.Channel.SecurityModes) {
    TEndpointDescription endpoint;
    endpoint.EndpointUrl = url_;
    endpoint.Server = application;
    endpoint.ServerCertificate = identity->Certificate;
    endpoint.SecurityMode = mode;
    const bool none = mode == TMessageSecurityMode::None;
    endpoint.SecurityPolicyUri = std::string(none ? kSecurityPolicyNone : kSecurityPolicyBasic256Sha256);
    endpoint.TransportProfileUri = std::string(kBinaryTransportProfile);
    // A higher level tells a client which endpoint the server prefers: 0 for None, 2 for Sign, 3
    // for SignAndEncrypt.
    endpoint.SecurityLevel = none ? 0 : mode == TMessageSecurityMode::Sign ? 2 : 3;
    endpoint.UserIdentityTokens = settings_.UserTokenPolicies;
    // Works on this endpoint's own copy of the policies. On the secured endpoints an empty policy
    // URI stays empty, which in OPC UA means that the endpoint's own security policy applies to
    // the token.
    for (TUserTokenPolicy& policy : endpoint.UserIdentityTokens)
      if (none && policy.TokenType == TUserTokenType::UserName && policy.SecurityPolicyUri.empty())
        policy.SecurityPolicyUri = std::string(kSecurityPolicyBasic256Sha256);
    identity->Endpoints.push_back(std::move(endpoint));
  }
  // Set before the accepting thread starts, as the connection threads read it without a lock.
  identity_ = identity;

  stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopFd_ < 0) {
    listener_.Close();
    throw std::runtime_error("eventfd: no descriptor for the endpoint");
  }
  acceptor_ = std::make_unique<TAnonymousThread>([this](TAnonymousThread& aThread) { Accept(aThread); }, "UaEndpoint");
  acceptor_->Start();
}

void TUaEndpoint::Stop() {
  // Makes a second call do nothing, so Start and the destructor can call Stop whatever the state.
  if (!acceptor_ && !listener_.Listening()) return;
  // The flag goes up before anyone is woken, so a thread that wakes finds it set.
  stopping_ = true;
  if (stopFd_ >= 0) {
    // Nobody reads the eventfd, so it stays readable and this one write wakes the poll of every
    // connection thread.
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(stopFd_, &one, sizeof one);
  }
  listener_.Wake();
  if (acceptor_) acceptor_->TerminateAndWait();
  acceptor_.reset();
  Reap(true);
  listener_.Close();
  // Closed only after Reap has joined the connection threads, which poll this descriptor until
  // they end.
  if (stopFd_ >= 0) ::close(stopFd_);
  stopFd_ = -1;
}

std::size_t TUaEndpoint::Connections() const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const auto& connection : connections_)
    if (!connection->Done) ++count;
  return count;
}

void TUaEndpoint::Reap(bool aAll) {
  // Holds the removed entries until their threads are joined; they are destroyed when the function
  // returns.
  std::vector<std::shared_ptr<TConnection>> ended;
  {
    std::lock_guard lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (aAll || (*it)->Done) {
        ended.push_back(*it);
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Joined outside the lock: a connection thread takes it when it ends.
  for (const auto& connection : ended) connection->Thread->WaitFor();
}

void TUaEndpoint::Accept(TAnonymousThread& aThread) {
  while (!stopping_ && !aThread.Terminated()) {
    // The wait is bounded so that ended connections are joined about twice a second even when
    // nobody connects.
    const TTcpListener::TWait wait = listener_.WaitForConnection(TDeadline::In(std::chrono::milliseconds(500)));
    Reap(false);
    if (stopping_) break;
    if (wait != TTcpListener::TWait::Ready) continue;
    while (auto accepted = listener_.Accept()) {
      auto connection = std::make_shared<TConnection>();
      connection->Fd = accepted->Fd;
      connection->Peer = accepted->PeerAddress;
      bool refused = false;
      {
        // The check and the entry happen under one lock, against the connection threads that lower
        // the same counts as they end. With the default of 16 per address, a seventeenth
        // connection from one peer is refused while the sixteen last.
        std::lock_guard lock(mutex_);
        std::size_t live = 0;
        for (const auto& other : connections_)
          if (!other->Done) ++live;
        const auto peer = perAddress_.find(connection->Peer);
        refused = live >= settings_.MaxConnections ||
                  (peer != perAddress_.end() && peer->second >= settings_.MaxConnectionsPerAddress);
        if (!refused) {
          ++perAddress_[connection->Peer];
          connections_.push_back(connection);
        }
      }
      if (refused) {
        // Told why, in one write that a fresh socket takes at once.
        TByteString error = EncodeError(status::BadTcpServerTooBusy, "too many connections");
        WriteSome(connection->Fd, error);
        continue;  // the descriptor closes with the connection
      }
      // The thread holds its connection by pointer: the connection owns the
      // thread, and the list keeps both until the thread is joined.
      TConnection* served = connection.get();
      connection->Thread = std::make_unique<TAnonymousThread>(
          [this, served](TAnonymousThread&) { Serve(*served); }, "UaConnection");
      // Reap never meets an entry without a thread: it runs on this same thread, or in Stop after
      // this one has ended.
      connection->Thread->Start();
    }
  }
}

void TUaEndpoint::Serve(TConnection& aConnection) {
  {
    TUaServerChannel channel(settings_.Channel, identity_, pki_.get(), services_, aConnection.Peer,
                             [this] {
                               // Id 0 is skipped when the counter wraps, since OPC UA uses it for
                               // a channel not yet opened: after 4294967295 the first call yields
                               // 0 and the second 1.
                               uint32_t id = nextChannelId_.fetch_add(1);
                               return id != 0 ? id : nextChannelId_.fetch_add(1);
                             });
    std::vector<uint8_t> buffer(64 * 1024);
    bool open = true;
    std::chrono::steady_clock::time_point flushUntil{};
    // While open is true, bytes go both ways. Once the channel turns it false, nothing more is
    // read and the loop only flushes the output, until it is empty or kFlushTime has passed.
    while (!stopping_) {
      if (!open && channel.Output().empty()) break;
      if (!open && flushUntil == std::chrono::steady_clock::time_point{})
        flushUntil = settings_.Channel.Now() + kFlushTime;
      if (!open && settings_.Channel.Now() >= flushUntil) break;
      // With no room in the channel POLLIN is not asked for, so unread data stays in the socket
      // and TCP slows the peer down.
      const std::size_t room = open ? channel.Room() : 0;
      pollfd fds[3] = {{aConnection.Fd, 0, 0}, {channel.Outbox()->WakeFd(), POLLIN, 0}, {stopFd_, POLLIN, 0}};
      if (room > 0) fds[0].events |= POLLIN;
      // Asked for only with output waiting; an idle socket is nearly always writable and poll
      // would return at once every time.
      if (!channel.Output().empty()) fds[0].events |= POLLOUT;
      const auto until = open ? channel.NextDeadline() : flushUntil;
      // Rounded up, so 0.4 ms left becomes 1 ms and not a run of zero timeouts. The clamp turns an
      // overdue -5 into 0 and 2500 into 1000.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - settings_.Channel.Now()).count();
      const int timeout = static_cast<int>(std::clamp<int64_t>(left, 0, 1000));
      const int ready = ::poll(fds, 3, timeout);
      // After EINTR the revents are still the zeros set above, so the pass goes on to the answers
      // and the clock.
      if (ready < 0 && errno != EINTR) break;
      if (fds[2].revents) break;
      if (fds[0].revents & (POLLERR | POLLNVAL)) break;
      // A hangup is read as well: recv delivers the bytes still waiting, and then 0 for the end.
      if (open && (fds[0].revents & (POLLIN | POLLHUP))) {
        const ssize_t n = ::recv(aConnection.Fd, buffer.data(), std::min(room, buffer.size()), MSG_DONTWAIT);
        if (n == 0) break;  // the peer closed
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
        if (n > 0) open = channel.Received(buffer.data(), static_cast<std::size_t>(n));
      }
      // Both steps run on each pass, whatever woke the poll, and either can end the open phase.
      if (open) open = channel.TakeAnswers();
      if (open) open = channel.CheckTime();
      if (!channel.Output().empty() && !WriteSome(aConnection.Fd, channel.Output())) break;
    }
    channel.Close();
  }
  // Closed here, not when the thread is joined: a peer blocked on a full
  // window learns of the end at once.
  ::close(aConnection.Fd);
  // Keeps the destructor from closing the number again, which the system may have given to another
  // socket by then.
  aConnection.Fd = -1;
  // The address count and Done change under one lock, so Accept sees both or neither. The entry is
  // erased at zero to keep the map from growing with every address ever seen.
  std::lock_guard lock(mutex_);
  auto it = perAddress_.find(aConnection.Peer);
  if (it != perAddress_.end() && --it->second == 0) perAddress_.erase(it);
  aConnection.Done = true;
}

}  // namespace mrl::ua
