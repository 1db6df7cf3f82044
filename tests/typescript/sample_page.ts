// A service page that uses every command of docs/zel.d.ts once, with the answers at their declared
// types. It only has to compile: nothing here runs.

export {};

async function usePageApi(): Promise<string[]> {
  const ipc = window.__ZEL_IPC__;
  if (!ipc) return ["not in the client"];
  const seen: string[] = [];

  const notified: null = await ipc.invoke("plugin:zel-app|notify_desktop", {
    title: "New message",
    body: "Kim: are you coming?",
    href: "/inbox/7",
  });
  const permission = await ipc.invoke("plugin:zel-app|permission_status");
  const requested = await ipc.invoke("plugin:zel-app|request_notification_permission", {});
  const settings: null = await ipc.invoke("plugin:zel-app|open_notification_settings");
  const badge: null = await ipc.invoke("plugin:zel-app|set_badge", { count: 3 });
  const focused: null = await ipc.invoke("plugin:zel-app|focus_window");
  const autostartOn: boolean = await ipc.invoke("plugin:zel-app|autostart_set", { enabled: true });
  const autostart: boolean = await ipc.invoke("plugin:zel-app|autostart_status");
  const opened: null = await ipc.invoke("plugin:opener|open_url", { url: "https://example.org/help" });
  seen.push(permission.notifications, requested.notifications, String(autostartOn && autostart));
  seen.push(String([notified, settings, badge, focused, opened].every((answer) => answer === null)));

  try {
    await ipc.invoke("plugin:zel-app|autostart_set", { enabled: false });
  } catch (text) {
    seen.push(`start at login not changed: ${String(text)}`);
  }

  const update = await ipc.invoke("plugin:updater|check", {
    headers: { "X-Release-Track": "beta" },
    timeout: 10000,
    proxy: "http://proxy.internal:3128",
    target: "linux-x86_64",
  });
  if (update !== null) {
    const manifest: ZelJson | undefined = update.rawJson["version"];
    seen.push(update.currentVersion, update.version, update.date ?? "", update.body ?? "", String(manifest));
    let received = 0;
    const progress = new ipc.Channel<ZelDownloadEvent>((message) => {
      switch (message.event) {
        case "Started":
          seen.push(`size ${message.data.contentLength ?? "unknown"}`);
          break;
        case "Progress":
          received += message.data.chunkLength;
          break;
        case "Finished":
          seen.push(`received ${received}`);
          break;
      }
    });
    const installed: null = await ipc.invoke("plugin:updater|download_and_install", {
      rid: update.rid,
      onEvent: progress,
      timeout: 600000,
      restartAfterInstall: false,
    });
    seen.push(String(installed), String(progress.id), progress.toJSON());
    progress.onmessage = null;
    progress.close();
  }
  // Both commands also take no arguments at all.
  await ipc.invoke("plugin:updater|check");
  const restarted: null = await ipc.invoke("plugin:process|restart");
  seen.push(String(restarted));

  // Typed through the helper names as well.
  const args: ZelArgs<"plugin:zel-app|set_badge"> = { count: 0 };
  const answer: ZelAnswer<"plugin:zel-app|set_badge"> = await ipc.invoke("plugin:zel-app|set_badge", args);
  seen.push(String(answer));
  return seen;
}

function describeClient(): string {
  const app = window.__ZEL_APP__;
  if (!app) return "browser";
  const platform: "linux" | "macos" = app.platform;
  return `${platform} ${app.version}`;
}

window.addEventListener("zel:native-wake", (event) => {
  const wake: Event = event;
  void usePageApi().then((seen) => console.log(wake.type, describeClient(), seen));
});
