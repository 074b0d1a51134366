// The app started against the fake Drive already signed in: its state file holds a bearer token
// that the fake accepts, the user, and whatever else `state(where)` gives (tasks, say). `stop()`
// ends the app, the fakes and the home.
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname } from "node:path";
import { launchForTest, makeHome } from "./app.mjs";
import { startFakeGoogle } from "./fake-google.mjs";

export async function launchSignedIn({ token, user, fakeArgs = [], state = () => ({}) }) {
  const fake = await startFakeGoogle(["--drive-tree", "demo", "--accept-bearer", token, ...fakeArgs]);
  const where = makeHome();
  const cleanups = [];
  // Every step runs even when one before it failed: a fake left running holds this test
  // file's process open (its input is a pipe from here) until node's time-out ends the file.
  const stop = async () => {
    const failures = [];
    for (const step of [...cleanups.reverse(), fake.stop, where.remove]) {
      try {
        await step();
      } catch (error) {
        failures.push(error);
      }
    }
    if (failures.length > 0) throw failures[0];
  };
  try {
    mkdirSync(dirname(where.stateFile), { recursive: true });
    writeFileSync(
      where.stateFile,
      JSON.stringify({
        tokens: { access_token: token, refresh_token: null, expires_in: 3599, token_type: "Bearer" },
        user: { id: "1", picture: null, auth_method: "oauth", ...user },
        ...state(where),
      }),
    );
    const app = await launchForTest(where, cleanups, { env: { ...fake.env, DBUS_SESSION_BUS_ADDRESS: "" } });
    return { fake, where, app, stop };
  } catch (error) {
    await stop();
    throw error;
  }
}
