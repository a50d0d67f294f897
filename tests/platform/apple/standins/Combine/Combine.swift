// A stand-in of Apple's Combine for Linux, where Combine does not exist: exactly the part that the
// macOS backend's Swift shim and the MusicKit stand-in use, each declaration as Apple's reference
// declares it (the path beside each one is under developer.apple.com/documentation/). It adds no
// behaviour Combine does not document: a subscriber receives what a publisher sends, on the thread
// that sends it, until it is cancelled.
import Foundation

// combine/cancellable
public protocol Cancellable {
  func cancel()
}

// combine/anycancellable
final public class AnyCancellable: Cancellable, Hashable {
  private var canceller: (() -> Void)?
  private let lock = NSLock()

  // combine/anycancellable/init(_:)-6x2eq
  public init(_ cancel: @escaping () -> Void) { canceller = cancel }

  // combine/anycancellable/init(_:)-5pasx
  public init<C>(_ canceller: C) where C: Cancellable { self.canceller = canceller.cancel }

  // combine/anycancellable: "automatically calls cancel() when deinitialized"
  deinit { cancel() }

  // combine/anycancellable/cancel()
  final public func cancel() {
    lock.lock()
    let cancel = canceller
    canceller = nil
    lock.unlock()
    cancel?()
  }

  public static func == (lhs: AnyCancellable, rhs: AnyCancellable) -> Bool { lhs === rhs }
  public func hash(into hasher: inout Hasher) { hasher.combine(ObjectIdentifier(self)) }
}

// combine/subscribers
public enum Subscribers {}

extension Subscribers {
  // combine/subscribers/demand
  public struct Demand: Equatable, Hashable, Sendable {
    let max: Int?
    // combine/subscribers/demand/unlimited
    public static let unlimited = Demand(max: nil)
    // combine/subscribers/demand/none
    public static let none = Demand(max: 0)
  }

  // combine/subscribers/completion
  public enum Completion<Failure> where Failure: Error {
    case finished
    case failure(Failure)
  }
}

// combine/publisher
public protocol Publisher<Output, Failure> {
  associatedtype Output
  associatedtype Failure: Error
  // combine/publisher/receive(subscriber:)
  func receive<S>(subscriber: S)
  where S: Subscriber, Self.Failure == S.Failure, Self.Output == S.Input
}

// combine/combineidentifier
public struct CombineIdentifier: Hashable, CustomStringConvertible, Sendable {
  private let value: UInt64
  private static let counter = Counter()
  // combine/combineidentifier/init()
  public init() { value = CombineIdentifier.counter.next() }
  // combine/combineidentifier/init(_:)
  public init(_ obj: AnyObject) { value = UInt64(UInt(bitPattern: ObjectIdentifier(obj).hashValue)) }
  public var description: String { "0x" + String(value, radix: 16) }

  private final class Counter: @unchecked Sendable {
    private let lock = NSLock()
    private var last: UInt64 = 0
    func next() -> UInt64 {
      lock.lock()
      defer { lock.unlock() }
      last += 1
      return last
    }
  }
}

// combine/customcombineidentifierconvertible
public protocol CustomCombineIdentifierConvertible {
  // combine/customcombineidentifierconvertible/combineidentifier
  var combineIdentifier: CombineIdentifier { get }
}

extension CustomCombineIdentifierConvertible where Self: AnyObject {
  public var combineIdentifier: CombineIdentifier { CombineIdentifier(self) }
}

// combine/subscriber
public protocol Subscriber<Input, Failure>: CustomCombineIdentifierConvertible {
  associatedtype Input
  associatedtype Failure: Error
  // combine/subscriber/receive(subscription:)
  func receive(subscription: any Subscription)
  // combine/subscriber/receive(_:)
  func receive(_ input: Self.Input) -> Subscribers.Demand
  // combine/subscriber/receive(completion:)
  func receive(completion: Subscribers.Completion<Self.Failure>)
}

// combine/subscription
public protocol Subscription: Cancellable, CustomCombineIdentifierConvertible {
  // combine/subscription/request(_:)
  func request(_ demand: Subscribers.Demand)
}

extension Subscribers {
  // combine/subscribers/sink
  final public class Sink<Input, Failure>: Subscriber, Cancellable,
    CustomCombineIdentifierConvertible
  where Failure: Error {
    private let receiveValue: (Input) -> Void
    private let receiveCompletion: (Subscribers.Completion<Failure>) -> Void
    private var subscription: (any Subscription)?
    private let lock = NSLock()

    // combine/subscribers/sink/init(receivecompletion:receivevalue:)
    public init(
      receiveCompletion: @escaping ((Subscribers.Completion<Failure>) -> Void),
      receiveValue: @escaping ((Input) -> Void)
    ) {
      self.receiveCompletion = receiveCompletion
      self.receiveValue = receiveValue
    }

    final public func receive(subscription: any Subscription) {
      lock.lock()
      self.subscription = subscription
      lock.unlock()
      subscription.request(.unlimited)
    }

    final public func receive(_ value: Input) -> Subscribers.Demand {
      receiveValue(value)
      return .none
    }

    final public func receive(completion: Subscribers.Completion<Failure>) {
      receiveCompletion(completion)
    }

    final public func cancel() {
      lock.lock()
      let subscription = self.subscription
      self.subscription = nil
      lock.unlock()
      subscription?.cancel()
    }
  }
}

extension Publisher {
  // combine/publisher/sink(receivecompletion:receivevalue:)
  public func sink(
    receiveCompletion: @escaping ((Subscribers.Completion<Self.Failure>) -> Void),
    receiveValue: @escaping ((Self.Output) -> Void)
  ) -> AnyCancellable {
    let sink = Subscribers.Sink<Output, Failure>(
      receiveCompletion: receiveCompletion, receiveValue: receiveValue)
    receive(subscriber: sink)
    return AnyCancellable(sink)
  }
}

extension Publisher where Self.Failure == Never {
  // combine/publisher/sink(receivevalue:)
  public func sink(receiveValue: @escaping ((Self.Output) -> Void)) -> AnyCancellable {
    sink(receiveCompletion: { _ in }, receiveValue: receiveValue)
  }
}

// combine/observableobject
public protocol ObservableObject: AnyObject {
  associatedtype ObjectWillChangePublisher: Publisher = ObservableObjectPublisher
  where Self.ObjectWillChangePublisher.Failure == Never
  // combine/observableobject/objectwillchange-2oa5v
  var objectWillChange: Self.ObjectWillChangePublisher { get }
}

// combine/observableobjectpublisher
final public class ObservableObjectPublisher: Publisher {
  public typealias Output = Void
  public typealias Failure = Never

  private final class Link: Subscription {
    weak var owner: ObservableObjectPublisher?
    let send: () -> Void
    init(owner: ObservableObjectPublisher, send: @escaping () -> Void) {
      self.owner = owner
      self.send = send
    }
    func request(_ demand: Subscribers.Demand) {}
    func cancel() { owner?.remove(self) }
  }

  private var links: [Link] = []
  private let lock = NSLock()

  // combine/observableobjectpublisher/init()
  public init() {}

  // combine/observableobjectpublisher/receive(subscriber:)
  final public func receive<S>(subscriber: S)
  where S: Subscriber, S.Failure == Never, S.Input == Void {
    let link = Link(owner: self) { _ = subscriber.receive(()) }
    lock.lock()
    links.append(link)
    lock.unlock()
    subscriber.receive(subscription: link)
  }

  // combine/observableobjectpublisher/send()
  final public func send() {
    lock.lock()
    let current = links
    lock.unlock()
    for link in current { link.send() }
  }

  private func remove(_ link: Link) {
    lock.lock()
    links.removeAll { $0 === link }
    lock.unlock()
  }
}
