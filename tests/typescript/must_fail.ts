// Uses of docs/zel.d.ts that must not compile. Each line below its `@ts-expect-error` holds exactly
// one fault; tsc reports the directive as unused when the declarations stop catching it.

export {};

declare const ipc: ZelIpc;
declare const updates: ZelChannel<ZelDownloadEvent>;

export function commandNamesAndArguments(): void {
  // @ts-expect-error: no such command
  void ipc.invoke("plugin:zel-app|set_badges", { count: 3 });
  // @ts-expect-error: names are case-sensitive
  void ipc.invoke("plugin:zel-app|Set_Badge", { count: 3 });
  // @ts-expect-error: a command of another group
  void ipc.invoke("plugin:zel-app|open_url", { url: "https://example.org/" });
  // @ts-expect-error: a group that does not exist
  void ipc.invoke("plugin:zel-window|focus_window");
  // @ts-expect-error: a command no page may call
  void ipc.invoke("plugin:zel-push|push_status");
  // @ts-expect-error: a command no page may call
  void ipc.invoke("plugin:zel-app|update_start");
  // @ts-expect-error: the name without its group
  void ipc.invoke("set_badge", { count: 3 });
  // @ts-expect-error: count is a number
  void ipc.invoke("plugin:zel-app|set_badge", { count: "3" });
  // @ts-expect-error: the required argument is missing
  void ipc.invoke("plugin:zel-app|set_badge", {});
  // @ts-expect-error: the arguments are missing altogether
  void ipc.invoke("plugin:zel-app|set_badge");
  // @ts-expect-error: enabled is a boolean
  void ipc.invoke("plugin:zel-app|autostart_set", { enabled: "yes" });
  // @ts-expect-error: href is required
  void ipc.invoke("plugin:zel-app|notify_desktop", { title: "t", body: "b" });
  // @ts-expect-error: url is a string
  void ipc.invoke("plugin:opener|open_url", { url: new URL("https://example.org/") });
  // @ts-expect-error: a command without arguments takes none
  void ipc.invoke("plugin:process|restart", { now: true });
  // @ts-expect-error: the download needs its progress channel
  void ipc.invoke("plugin:updater|download_and_install", { rid: 1 });
  // @ts-expect-error: the download needs the check's rid
  void ipc.invoke("plugin:updater|download_and_install", { onEvent: updates });
  // @ts-expect-error: the progress channel carries download events
  void ipc.invoke("plugin:updater|download_and_install", { rid: 1, onEvent: new ipc.Channel<string>() });
  // @ts-expect-error: timeout is in milliseconds, a number
  void ipc.invoke("plugin:updater|check", { timeout: "10s" });
  // @ts-expect-error: header values are strings
  void ipc.invoke("plugin:updater|check", { headers: { "X-Attempt": 2 } });
}

export async function answers(): Promise<void> {
  // @ts-expect-error: set_badge answers null
  const badge: number = await ipc.invoke("plugin:zel-app|set_badge", { count: 1 });
  // @ts-expect-error: autostart_status answers a boolean
  const autostart: string = await ipc.invoke("plugin:zel-app|autostart_status");
  const permission = await ipc.invoke("plugin:zel-app|permission_status");
  // @ts-expect-error: the client reports the permission as unknown only
  const granted: "granted" = permission.notifications;
  const update = await ipc.invoke("plugin:updater|check");
  // @ts-expect-error: the check answers null when there is no update
  const rid: number = update.rid;
  console.log(badge, autostart, granted, rid);
}

export function channels(): void {
  // @ts-expect-error: a channel is made with new
  const plain = ipc.Channel();
  const progress = new ipc.Channel<ZelDownloadEvent>();
  progress.onmessage = (message) => {
    // @ts-expect-error: Finished carries no data
    if (message.event === "Finished") console.log(message.data);
  };
  // @ts-expect-error: the id is read-only
  progress.id = 2;
  // @ts-expect-error: the handler receives the channel's message type
  progress.onmessage = (message: string) => console.log(message);
  console.log(plain);
}

export function windowGlobals(): void {
  // @ts-expect-error: the bridge is absent outside the client
  void window.__ZEL_IPC__.invoke("plugin:zel-app|focus_window");
  // @ts-expect-error: the bridge is read-only
  window.__ZEL_IPC__ = ipc;
  const app = window.__ZEL_APP__;
  // @ts-expect-error: the client runs on linux or macos only
  if (app && app.platform === "windows") console.log(app.version);
  // @ts-expect-error: the wake event has no detail
  window.addEventListener("zel:native-wake", (event) => console.log(event.detail));
}
